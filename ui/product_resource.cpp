#include "ui/product_resource.h"

#include <string>

#include "engine/digest_file.h"
#include "engine/product.h"
#include "resource.h"

// The resource that tells patchkit make the newest format this program applies says what the
// program's own reader takes.
static_assert(IDR_APPLIED_FORMAT == kAppliedFormatResource, "the resource patchkit reads");
static_assert(sizeof(APPLIED_FORMAT_TEXT) == 2 && APPLIED_FORMAT_TEXT[0] - '0' == kAppliedDigestFormat,
              "the format in the resource is the one the program applies");

void LoadProduct(HINSTANCE instance) {
    HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(IDR_PRODUCT), MAKEINTRESOURCEW(10));  // RT_RCDATA
    if (!found) return;
    HGLOBAL loaded = LoadResource(instance, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    DWORD size = SizeofResource(instance, found);
    g_strProduct = ProductOfResource(true, bytes ? std::string(static_cast<const char*>(bytes), size) : std::string());
}

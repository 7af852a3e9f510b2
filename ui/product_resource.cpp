#include "ui/product_resource.h"

#include <string>

#include "engine/product.h"
#include "resource.h"

void LoadProduct(HINSTANCE instance) {
    HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(IDR_PRODUCT), MAKEINTRESOURCEW(10));  // RT_RCDATA
    if (!found) return;
    HGLOBAL loaded = LoadResource(instance, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    DWORD size = SizeofResource(instance, found);
    // A product resource that cannot be read names no product at all (a zero byte, which no
    // "UpDate.sum" holds): the program then takes no set of format 2 rather than any.
    g_strProduct = bytes && size ? std::string(static_cast<const char*>(bytes), size) : std::string("\0", 1);
}

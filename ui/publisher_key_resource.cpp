#include "ui/publisher_key_resource.h"

#include "engine/update_set_check.h"
#include "resource.h"

void LoadPublisherKey(HINSTANCE instance) {
    HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(IDR_PUBLISHER_KEY), MAKEINTRESOURCEW(10));  // RT_RCDATA
    if (!found) return;
    HGLOBAL loaded = LoadResource(instance, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    DWORD size = SizeofResource(instance, found);
    // A key resource that cannot be read still makes the program keyed: it then refuses every
    // update set rather than accept unsigned ones.
    g_strPublisherKey = bytes && size ? std::string(static_cast<const char*>(bytes), size) : std::string("\0", 1);
}

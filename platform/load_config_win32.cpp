// The image's load configuration, found by the linker under this name. It exists for one
// field: DependentLoadFlags = LOAD_LIBRARY_SEARCH_SYSTEM32, so that Windows 10 and later
// resolve the static imports from the system folder only, never from the program's folder.
// (Debian's linker has no --dependent-load-flag option; this is what that option writes.)
// The directory ends before the safe exception handler fields: their absence leaves exception
// handling as it is without a load configuration.
#include <windows.h>

#include <cstddef>

extern "C" {
extern const IMAGE_LOAD_CONFIG_DIRECTORY _load_config_used;
// Constant-initialised: the loader reads it before any code of the program runs. Fields in
// order: Size, 14 fields that stay 0, CSDVersion, DependentLoadFlags (Reserved1), and the
// four that follow it, outside Size.
const IMAGE_LOAD_CONFIG_DIRECTORY _load_config_used = {
    offsetof(IMAGE_LOAD_CONFIG_DIRECTORY, SEHandlerTable), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    LOAD_LIBRARY_SEARCH_SYSTEM32, 0, 0, 0, 0};
}

/*
 * Walks the loaded objects and reopens each named one with RTLD_NODELETE, so that a later dlclose
 * cannot unmap it.
 */
#include "Platform/LeakCheck.h"

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>
#endif

#include <cstddef>

namespace Platform {

void keepLibrariesLoadedForLeakCheck()
{
#if defined(__SANITIZE_ADDRESS__)
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            // RTLD_NOLOAD brings in nothing new; the main program's empty name is skipped.
            if (info->dlpi_name && *info->dlpi_name)
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
#endif
}

}  // namespace Platform

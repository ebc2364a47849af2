#pragma once
// The leak check of sanitizer builds runs at exit, after the application
// object has closed its display. A graphics driver unloaded then takes along
// the globals that hold its blocks, which show as leaks no frame can name.

namespace Platform {

// Keeps every library loaded so far mapped until exit; called before the
// application object goes. Does nothing without AddressSanitizer.
void keepLibrariesLoadedForLeakCheck();

}  // namespace Platform

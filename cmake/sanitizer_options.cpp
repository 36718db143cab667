// Linked into the player only in the sanitizer build. The player keeps its
// sample buffer and input stream until the process exits and never frees
// them, as designed; LeakSanitizer would report both at every exit.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

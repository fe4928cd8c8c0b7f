// The ThreadSanitizer program's built-in suppressions, read by the sanitizer at start-up.
//
// The tests' loopback fake backend runs on cpp-httplib, a shared library built without the
// sanitizer: the hand-overs between its own server threads are not seen, so what it copies
// from one to another reads as a race. Only calls made inside that library are left out.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so\n"; }

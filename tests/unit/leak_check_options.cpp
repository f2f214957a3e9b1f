// The library tests run every codec in one process, loading and dropping the
// codec modules. On this glibc the leak checker's scan of dynamic thread-local
// blocks then meets a range that is no longer mapped and its tracer crashes at
// exit, failing a test that passed. Those blocks hold no pointers of ours, so
// this binary's leak check leaves thread-locals out of its roots. Programs the
// tests start (the command line) keep the full check.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }

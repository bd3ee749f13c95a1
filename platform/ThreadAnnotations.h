#pragma once
// Lock contracts that clang checks with -Wthread-safety (KEELWAY_THREAD_SAFETY=ON): a member says
// which lock guards it, a function which locks it needs or must not hold. Other compilers see
// nothing.

#if defined(__clang__)
#define KEELWAY_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KEELWAY_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) KEELWAY_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY KEELWAY_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) KEELWAY_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) KEELWAY_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) KEELWAY_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) KEELWAY_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) KEELWAY_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) KEELWAY_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) KEELWAY_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KEELWAY_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KEELWAY_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) KEELWAY_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) KEELWAY_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS KEELWAY_THREAD_ANNOTATION(no_thread_safety_analysis)

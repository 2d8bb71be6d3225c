// Clang's thread-safety annotations: which lock guards a field (GUARDED_BY), which locks a
// function needs held (REQUIRES) or not held (EXCLUDES). A clang build with -Wthread-safety
// checks them; other compilers ignore them.
#pragma once

#if defined(__clang__)
#define KQ_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KQ_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) KQ_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY KQ_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) KQ_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) KQ_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) KQ_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) KQ_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) KQ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) KQ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KQ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KQ_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) KQ_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) KQ_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) KQ_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS KQ_THREAD_ANNOTATION(no_thread_safety_analysis)

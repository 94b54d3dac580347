/*
 * Wraps clang's attributes in short macros that go on mutex types, guarded members and locking
 * functions. They are built on one switch macro, so a single compiler test turns them all on or
 * off, and they add no run-time locking or checks.
 */
#pragma once
// Clang's thread-safety annotations. Under clang with -Wthread-safety the
// compiler checks that guarded members are touched only with their mutex
// held and that REQUIRES/EXCLUDES rules hold at every call; elsewhere the
// macros expand to nothing.

#if defined(__clang__)
#define VNT_THREAD_ANNOTATION(x) __attribute__((x))
#else
// The argument is dropped, so other compilers never see the attribute or the mutex expression in
// it.
#define VNT_THREAD_ANNOTATION(x)
#endif

#ifndef CAPABILITY
// Each name is defined only if it is still free, so a definition from an earlier header wins.
#define CAPABILITY(x) VNT_THREAD_ANNOTATION(capability(x))
#endif
#ifndef SCOPED_CAPABILITY
#define SCOPED_CAPABILITY VNT_THREAD_ANNOTATION(scoped_lockable)
#endif
#ifndef GUARDED_BY
#define GUARDED_BY(x) VNT_THREAD_ANNOTATION(guarded_by(x))
#endif
#ifndef PT_GUARDED_BY
// Guards what the pointer leads to; the pointer itself needs GUARDED_BY.
#define PT_GUARDED_BY(x) VNT_THREAD_ANNOTATION(pt_guarded_by(x))
#endif
#ifndef ACQUIRED_AFTER
#define ACQUIRED_AFTER(...) VNT_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#endif
#ifndef ACQUIRED_BEFORE
#define ACQUIRED_BEFORE(...) VNT_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#endif
#ifndef REQUIRES
#define REQUIRES(...) VNT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#endif
#ifndef REQUIRES_SHARED
#define REQUIRES_SHARED(...) VNT_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#endif
#ifndef ACQUIRE
// Without arguments this means the object itself, as in Mutex::lock().
#define ACQUIRE(...) VNT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#endif
#ifndef ACQUIRE_SHARED
#define ACQUIRE_SHARED(...) VNT_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#endif
#ifndef RELEASE
#define RELEASE(...) VNT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#endif
#ifndef RELEASE_SHARED
#define RELEASE_SHARED(...) VNT_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#endif
#ifndef RELEASE_GENERIC
#define RELEASE_GENERIC(...) VNT_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#endif
#ifndef TRY_ACQUIRE
// The first argument is the return value that means the lock was taken.
#define TRY_ACQUIRE(...) VNT_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#endif
#ifndef EXCLUDES
#define EXCLUDES(...) VNT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#endif
#ifndef ASSERT_CAPABILITY
#define ASSERT_CAPABILITY(x) VNT_THREAD_ANNOTATION(assert_capability(x))
#endif
#ifndef RETURN_CAPABILITY
#define RETURN_CAPABILITY(x) VNT_THREAD_ANNOTATION(lock_returned(x))
#endif
#ifndef NO_THREAD_SAFETY_ANALYSIS
// Skips the function's body only; its callers are still held to its other annotations.
#define NO_THREAD_SAFETY_ANALYSIS VNT_THREAD_ANNOTATION(no_thread_safety_analysis)
#endif

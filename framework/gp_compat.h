/* Keeps the device library's C library needs at GLIBC_2.28 or older, whatever C library it is
 * built against. Force-included into every object of a mod built for 32-bit ARM (gp_bound_glibc,
 * framework/CMakeLists.txt).
 *
 * The firmware's C library version is not known for sure. Built against a newer one, the loader
 * functions and pthread_create would bind to the GLIBC_2.34 versions (they moved into libc there)
 * and the stat family to GLIBC_2.33 (where stat became a real function): an older device refuses
 * such a library. The C library still carries the old versions: the loader functions,
 * pthread_create, pthread_condattr_setclock, pthread_mutex_trylock and pthread_mutex_timedlock
 * (with the 32-bit time of this build) at GLIBC_2.4, pthread_setname_np at GLIBC_2.12,
 * each in libc.so.6 since 2.34 and in libdl.so.2 / libpthread.so.0 before (gp_link_mod makes both
 * needed libraries, so an old loader finds them in the mod's own dependencies). stat, fstat and
 * lstat were wrappers linked into each program that call __xstat, __fxstat and __lxstat
 * (GLIBC_2.4) with the layout version of struct stat; the wrappers below are the same, hidden in
 * the mod. mkostemp (2.7), clock_gettime (2.17) and fcntl (2.28) are within the bound as they
 * are. */
#ifndef GP_COMPAT_H
#define GP_COMPAT_H

#include <features.h>

#if defined(__arm__) && defined(__GLIBC__)
#include <sys/stat.h>

#if defined(_FILE_OFFSET_BITS) && _FILE_OFFSET_BITS == 64
#error "gp_compat.h binds the 32-bit stat entry points; add the stat64 ones for 64-bit offsets"
#endif

__asm__(".symver dladdr,dladdr@GLIBC_2.4");
__asm__(".symver dladdr1,dladdr1@GLIBC_2.4");
__asm__(".symver dlclose,dlclose@GLIBC_2.4");
__asm__(".symver dlerror,dlerror@GLIBC_2.4");
__asm__(".symver dlinfo,dlinfo@GLIBC_2.4");
__asm__(".symver dlopen,dlopen@GLIBC_2.4");
__asm__(".symver dlsym,dlsym@GLIBC_2.4");
__asm__(".symver pthread_create,pthread_create@GLIBC_2.4");
__asm__(".symver pthread_setname_np,pthread_setname_np@GLIBC_2.12");
__asm__(".symver pthread_condattr_setclock,pthread_condattr_setclock@GLIBC_2.4");
__asm__(".symver pthread_mutex_trylock,pthread_mutex_trylock@GLIBC_2.4");
__asm__(".symver pthread_mutex_timedlock,pthread_mutex_timedlock@GLIBC_2.4");

#ifdef __cplusplus
extern "C" {
#endif

/* The layout version of the 32-bit struct stat on ARM Linux (_STAT_VER_LINUX). */
#define GP_STAT_VER 3
int __xstat(int ver, const char *path, struct stat *buf);
int __fxstat(int ver, int fd, struct stat *buf);
int __lxstat(int ver, const char *path, struct stat *buf);

/* Weak: every object of the mod carries a copy, the link keeps one. */
__attribute__((weak, visibility("hidden"))) int
__NTH(stat(const char *__restrict path, struct stat *__restrict buf))
{
    return __xstat(GP_STAT_VER, path, buf);
}

__attribute__((weak, visibility("hidden"))) int __NTH(fstat(int fd, struct stat *buf))
{
    return __fxstat(GP_STAT_VER, fd, buf);
}

__attribute__((weak, visibility("hidden"))) int
__NTH(lstat(const char *__restrict path, struct stat *__restrict buf))
{
    return __lxstat(GP_STAT_VER, path, buf);
}

#ifdef __cplusplus
}
#endif
#endif
#endif

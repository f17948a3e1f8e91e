/* What the import-slot installer needs to know about the machine, in one place: the algorithm
 * works on these names only. */
#ifndef GP_ARCH_H
#define GP_ARCH_H

#include <elf.h>
#include <link.h>

#if defined(__arm__)
#define R_JUMP_SLOT R_ARM_JUMP_SLOT
/* 32-bit ARM sets bit 0 of Thumb function addresses; the code starts one byte lower. */
#define GP_CODE_ADDR_BITS 1u
#elif defined(__x86_64__)
#define R_JUMP_SLOT R_X86_64_JUMP_SLOT
#define GP_CODE_ADDR_BITS 0u
#elif defined(__aarch64__)
#define R_JUMP_SLOT R_AARCH64_JUMP_SLOT
#define GP_CODE_ADDR_BITS 0u
#else
#error "unsupported machine: define its jump-slot relocation type here"
#endif

/* ElfW(Rel), ElfW(Rela) and ElfW(Sym) come from <link.h>; ELFW(R_TYPE), ELFW(R_SYM), ELFW(ST_TYPE)
 * and ELFW(ST_BIND) pick the ELF32_ or ELF64_ macros of the process's ELF class. */
#define GP_ELFW_(c) GP_ELFW__(c)
#define GP_ELFW__(c) ELF##c
#define GP_ELFW_CAT_(a, b) GP_ELFW_CAT__(a, b)
#define GP_ELFW_CAT__(a, b) a##_##b
#define ELFW(x) GP_ELFW_CAT_(GP_ELFW_(__ELF_NATIVE_CLASS), x)

#endif

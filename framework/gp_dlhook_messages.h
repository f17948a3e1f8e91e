/* The refusals of the import-slot installer (dlhook.c), each logged as GP_DLHOOK_ERROR followed by
 * its message: GP_DLHOOK_<NAME> is the message's printf format and GP_DLHOOK_<NAME>_CHECK, where
 * there is one, the condition text that fills its last %s. Plain macros over string literals, so
 * that a C or C++ program that reads the installer's log lines (a firmware check, a test) includes
 * this file instead of copying the texts. GP_DLHOOK_REFUSALS(X) calls X(NAME, format, condition)
 * once per refusal, in the order the installer takes its checks; condition is "" where there is
 * none. */
#ifndef GP_DLHOOK_MESSAGES_H
#define GP_DLHOOK_MESSAGES_H

/* These macros give the installer and the programs that match its log lines one shared wording: a
   full message is this prefix, then a refusal's format filled with its values, and last its
   condition as text. The conditions are string literals that nothing here evaluates, so the
   compiler cannot notice when one no longer agrees with the check it quotes. A line sent through
   gp_log also starts with the mod's name and is cut at 255 characters, so a long message can lose
   its end. */
#define GP_DLHOOK_ERROR "(Grapnel) ... dlhook: error: "
#define GP_DLHOOK_ARGUMENTS "BUG: required arguments are null (check failed: %s)"
#define GP_DLHOOK_ARGUMENTS_CHECK "handle && symname && target"
#define GP_DLHOOK_TARGET_NOT_CODE "replacement is outside executable library memory (check failed: %s)"
#define GP_DLHOOK_TARGET_NOT_CODE_CHECK "gp_executable(target)"
#define GP_DLHOOK_LINK_MAP "could not get link_map for lib (check failed: %s)"
#define GP_DLHOOK_LINK_MAP_CHECK "!dlinfo(handle, RTLD_DI_LINKMAP, &lm)"
#define GP_DLHOOK_ENTRY_SIZE_ZERO "plt_ent_sz is zero (check failed: %s)"
/* Comes before the table length check because that one takes a remainder by this size, and a
   remainder by zero is undefined. */
#define GP_DLHOOK_ENTRY_SIZE_ZERO_CHECK "dyn.plt_ent_sz"
#define GP_DLHOOK_TABLE_LENGTH ".rel.plt length is not a multiple of plt_ent_sz (check failed: %s)"
/* Must only be passed as the argument of a %s, never joined into a format: printf would read the
   "%d" in "%dyn" as a conversion. The "% s" in GP_DLHOOK_SLOT_NOT_WRITABLE_CHECK has the same
   effect. */
#define GP_DLHOOK_TABLE_LENGTH_CHECK "dyn.plt_sz%dyn.plt_ent_sz == 0"
/* Both %lu need an unsigned long, which size_t is not on 32-bit ARM, so sizes have to be cast
   there. */
#define GP_DLHOOK_ENTRY_SIZE "size mismatch (%lu != %lu) (check failed: %s)"
#define GP_DLHOOK_ENTRY_SIZE_CHECK "(dyn.plt_is_rela ? sizeof(*dyn.plt.rela) : sizeof(*dyn.plt.rel)) == dyn.plt_ent_sz"
#define GP_DLHOOK_RELOCATIONS_OUTSIDE "relocation table is outside readable library memory (check failed: %s)"
#define GP_DLHOOK_RELOCATIONS_OUTSIDE_CHECK "gp_mapped(lm, (void *)dyn.plt._, dyn.plt_sz, PF_R)"
#define GP_DLHOOK_STRINGS_OUTSIDE "string table is outside readable library memory (check failed: %s)"
#define GP_DLHOOK_STRINGS_OUTSIDE_CHECK "gp_mapped(lm, dyn.str, dyn.str_sz, PF_R)"
#define GP_DLHOOK_NOT_JUMP_SLOT "not a jump slot relocation (R_TYPE=%lu) (check failed: %s)"
#define GP_DLHOOK_NOT_JUMP_SLOT_CHECK "ELFW(R_TYPE)(rel->r_info) == R_JUMP_SLOT"
#define GP_DLHOOK_SYMBOL_OVERFLOW "symbol address overflow (check failed: %s)"
/* Dividing the space left avoids a product that could wrap itself. With 32-bit addresses, 16-byte
   symbols and a table at 0xFFFFFF00, 255 / 16 allows index 15 (0xFFFFFFF0), while 16 would wrap to
   address 0. */
#define GP_DLHOOK_SYMBOL_OVERFLOW_CHECK "index <= (UINTPTR_MAX - (uintptr_t)dyn.sym) / sizeof(*dyn.sym)"
#define GP_DLHOOK_SYMBOL_OUTSIDE "symbol is outside readable library memory (check failed: %s)"
#define GP_DLHOOK_SYMBOL_OUTSIDE_CHECK "gp_mapped(lm, sym, sizeof(*sym), PF_R)"
#define GP_DLHOOK_NAME_OUTSIDE "symbol name is outside string table (check failed: %s)"
/* An offset equal to the table's size is refused too, so the length that the next check searches
   is at least 1 and cannot underflow. */
#define GP_DLHOOK_NAME_OUTSIDE_CHECK "sym->st_name < dyn.str_sz"
#define GP_DLHOOK_NAME_UNTERMINATED "unterminated symbol name (check failed: %s)"
/* The search stops at the table's end: with a 100-byte table and a name at offset 90, the
   terminator must be among the last 10 bytes. */
#define GP_DLHOOK_NAME_UNTERMINATED_CHECK "memchr(str, 0, dyn.str_sz - sym->st_name)"
#define GP_DLHOOK_NOT_FOUND "could not find symbol"
#define GP_DLHOOK_NOT_FOUND_CHECK ""
#define GP_DLHOOK_SLOT_NOT_WRITABLE "GOT slot is outside writable library segment (check failed: %s)"
#define GP_DLHOOK_SLOT_NOT_WRITABLE_CHECK "(uintptr_t)gotoff % sizeof(void *) == 0 && gp_mapped(lm, gotoff, sizeof(*gotoff), PF_R | PF_W)"
#define GP_DLHOOK_IFUNC "STT_GNU_IFUNC not implemented (gotoff=%p) (check failed: %s)"
/* An IFUNC symbol would fail the STT_FUNC check as well; testing it first gives it a message of
   its own. */
#define GP_DLHOOK_IFUNC_CHECK "ELFW(ST_TYPE)(sym->st_info) != STT_GNU_IFUNC"
#define GP_DLHOOK_NOT_FUNCTION "not a function symbol (ST_TYPE=%d) (gotoff=%p) (check failed: %s)"
#define GP_DLHOOK_NOT_FUNCTION_CHECK "ELFW(ST_TYPE)(sym->st_info) == STT_FUNC"
#define GP_DLHOOK_NOT_GLOBAL "not a globally bound symbol (ST_BIND=%d) (gotoff=%p) (check failed: %s)"
/* Equality with STB_GLOBAL refuses weak symbols as well as local ones. */
#define GP_DLHOOK_NOT_GLOBAL_CHECK "ELFW(ST_BIND)(sym->st_info) == STB_GLOBAL"
#define GP_DLHOOK_NOT_RESOLVED "could not dlsym symbol (check failed: %s)"
#define GP_DLHOOK_NOT_RESOLVED_CHECK "orig"
#define GP_DLHOOK_ALREADY_INSTALLED "target is already installed (check failed: %s)"
#define GP_DLHOOK_ALREADY_INSTALLED_CHECK "*gotoff != target"
#define GP_DLHOOK_CALLS_ITSELF "target would call itself (check failed: %s)"
/* If the previous function were the replacement itself, a replacement that calls it would recurse
   without end. */
#define GP_DLHOOK_CALLS_ITSELF_CHECK "orig != target"
#define GP_DLHOOK_PREVIOUS_NOT_CODE "previous function is outside executable library memory (check failed: %s)"
#define GP_DLHOOK_PREVIOUS_NOT_CODE_CHECK "gp_executable(orig)"
#define GP_DLHOOK_PAGE_SIZE "could not get memory page size (check failed: %s)"
#define GP_DLHOOK_PAGE_SIZE_CHECK "pagesize != -1"
/* The first %p is the start of the page, the second the address within it. The earlier slot check
   reads segment permissions, which can say writable while the loader has made the page read-only
   after relocation. */
#define GP_DLHOOK_PROTECTION "could not set memory protection of page %p containing %p to PROT_READ|PROT_WRITE (check failed: %s)"
#define GP_DLHOOK_PROTECTION_CHECK "!mprotect(gotpage, pagesize, PROT_READ|PROT_WRITE)"

/* Rows expand with no separator between them, so X has to supply its own comma or semicolon. A new
   refusal needs a row here as well as its macros, or programs that walk the list will not know it. */
#define GP_DLHOOK_REFUSALS(X) \
    X(ARGUMENTS, GP_DLHOOK_ARGUMENTS, GP_DLHOOK_ARGUMENTS_CHECK) \
    X(TARGET_NOT_CODE, GP_DLHOOK_TARGET_NOT_CODE, GP_DLHOOK_TARGET_NOT_CODE_CHECK) \
    X(LINK_MAP, GP_DLHOOK_LINK_MAP, GP_DLHOOK_LINK_MAP_CHECK) \
    X(ENTRY_SIZE_ZERO, GP_DLHOOK_ENTRY_SIZE_ZERO, GP_DLHOOK_ENTRY_SIZE_ZERO_CHECK) \
    X(TABLE_LENGTH, GP_DLHOOK_TABLE_LENGTH, GP_DLHOOK_TABLE_LENGTH_CHECK) \
    X(ENTRY_SIZE, GP_DLHOOK_ENTRY_SIZE, GP_DLHOOK_ENTRY_SIZE_CHECK) \
    X(RELOCATIONS_OUTSIDE, GP_DLHOOK_RELOCATIONS_OUTSIDE, GP_DLHOOK_RELOCATIONS_OUTSIDE_CHECK) \
    X(STRINGS_OUTSIDE, GP_DLHOOK_STRINGS_OUTSIDE, GP_DLHOOK_STRINGS_OUTSIDE_CHECK) \
    X(NOT_JUMP_SLOT, GP_DLHOOK_NOT_JUMP_SLOT, GP_DLHOOK_NOT_JUMP_SLOT_CHECK) \
    X(SYMBOL_OVERFLOW, GP_DLHOOK_SYMBOL_OVERFLOW, GP_DLHOOK_SYMBOL_OVERFLOW_CHECK) \
    X(SYMBOL_OUTSIDE, GP_DLHOOK_SYMBOL_OUTSIDE, GP_DLHOOK_SYMBOL_OUTSIDE_CHECK) \
    X(NAME_OUTSIDE, GP_DLHOOK_NAME_OUTSIDE, GP_DLHOOK_NAME_OUTSIDE_CHECK) \
    X(NAME_UNTERMINATED, GP_DLHOOK_NAME_UNTERMINATED, GP_DLHOOK_NAME_UNTERMINATED_CHECK) \
    X(NOT_FOUND, GP_DLHOOK_NOT_FOUND, GP_DLHOOK_NOT_FOUND_CHECK) \
    X(SLOT_NOT_WRITABLE, GP_DLHOOK_SLOT_NOT_WRITABLE, GP_DLHOOK_SLOT_NOT_WRITABLE_CHECK) \
    X(IFUNC, GP_DLHOOK_IFUNC, GP_DLHOOK_IFUNC_CHECK) \
    X(NOT_FUNCTION, GP_DLHOOK_NOT_FUNCTION, GP_DLHOOK_NOT_FUNCTION_CHECK) \
    X(NOT_GLOBAL, GP_DLHOOK_NOT_GLOBAL, GP_DLHOOK_NOT_GLOBAL_CHECK) \
    X(NOT_RESOLVED, GP_DLHOOK_NOT_RESOLVED, GP_DLHOOK_NOT_RESOLVED_CHECK) \
    X(ALREADY_INSTALLED, GP_DLHOOK_ALREADY_INSTALLED, GP_DLHOOK_ALREADY_INSTALLED_CHECK) \
    X(CALLS_ITSELF, GP_DLHOOK_CALLS_ITSELF, GP_DLHOOK_CALLS_ITSELF_CHECK) \
    X(PREVIOUS_NOT_CODE, GP_DLHOOK_PREVIOUS_NOT_CODE, GP_DLHOOK_PREVIOUS_NOT_CODE_CHECK) \
    X(PAGE_SIZE, GP_DLHOOK_PAGE_SIZE, GP_DLHOOK_PAGE_SIZE_CHECK) \
    X(PROTECTION, GP_DLHOOK_PROTECTION, GP_DLHOOK_PROTECTION_CHECK)

#endif

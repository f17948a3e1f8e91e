// A shim that makes one chosen C library call fail for real, for the refusal paths of the
// configuration writers. The test program links it before the C library, so its definitions
// take the calls; every other call goes through to the C library unchanged.
#pragma once
#ifdef __cplusplus
extern "C" {
#endif

// Makes the nth call (from 1) of `function` on a file whose path contains `path_part` fail with
// `error`; a `path_part` ending in "$" must end the path. For fwrite the failing call writes half of its data first (a short write). One fault
// is armed at a time; arming again replaces it.
void mwk_fault_arm(const char *function, const char *path_part, int nth, int error);
void mwk_fault_disarm(void);
// 1 once the armed fault has been injected.
int mwk_fault_injected(void);
// The path of the last file forced with fsync through a descriptor that a program started with
// exec would inherit (not close-on-exec); NULL if there was none in this process.
const char *mwk_fault_inheritable_synced(void);

#ifdef __cplusplus
}
#endif

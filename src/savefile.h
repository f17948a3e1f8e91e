// Replacing a file on the user storage by a complete new one: the bytes go to a temporary beside
// it, which is forced to storage and renamed onto the file, so that a reader, a full storage or a
// power cut finds the old file or the new one, never a part of either. Every writer of the support
// folder (the configuration's save and its copy of the template, the support-file installer) goes
// through here: the order of the forcings in savefile.cpp is what keeps a FAT32 storage sound when
// the power goes in the middle.
#pragma once
#include <cstdio>
#include <sys/types.h>

enum mwk_save_result {
    mwk_saved,
    mwk_save_not_opened,   // the temporary's mode or its stream could not be set
    mwk_save_not_written,  // writing, flushing, forcing or closing the temporary failed
    mwk_save_not_renamed,  // the rename onto the target failed
};

// Writes the new contents; false when that failed, with errno saying why.
using mwk_save_writer = bool (*)(FILE *out, void *context);

// `fd` is the caller's freshly created temporary, named `temporary`, in the folder of `target`
// (each writer names its temporaries its own way). The temporary gets `mode` and what `write`
// writes, and replaces `target`. Always takes over `fd`; on any failure the temporary is deleted
// and errno is the failed step's. Files the caller keeps open stay open: a caller that replaces a
// file it is reading keeps it open until this returns.
mwk_save_result mwk_save_file(int fd, const char *temporary, const char *target, mode_t mode, mwk_save_writer write,
                              void *context);

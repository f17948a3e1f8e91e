// The version string, e.g. "0.1.0-1a2b3c4-qt6": the release, the revision, "-dirty" when tracked
// files differed from it, then "-qt6". It is defined in one source that the build writes
// (cmake/version.cmake), so that a new commit compiles that file again and nothing else.
#pragma once

extern const char mwk_version[];

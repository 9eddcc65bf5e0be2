// The Windows paths of the host-built tests: each drive letter stands for a folder of the process's own, made on
// first use below the temp folder and removed with everything in it when the process ends, so tests running side
// by side never meet; drive Z: is the host's root, as Wine has it. Backslashes and slashes both separate; names keep
// their case (the host's file system decides whether case matters). The tests' file helpers go through these. Any
// thread.
#pragma once

#include <string>

namespace hostpaths {

// The host path of `path`: "C:\a\b" is "<drive C>/a/b", "Z:\a" is "/a", "\a" is on the drive of the current
// directory, and a relative path stays relative. The drive's folder exists afterwards.
std::string hostPath(const char* path);
// The Windows path of the host path `path` (absolute): below a drive's folder "X:\...", anywhere else "Z:\...".
std::string windowsPath(const std::string& path);
// The Windows path of the process's current directory; empty when it cannot be read.
std::string currentDirectory();

}  // namespace hostpaths

// Files and folders of the tests that run on Windows and on the host alike, named by Windows paths ("C:\x\y"). On
// Windows they are the paths themselves; on the host each drive is a folder of the process's own (see
// tests/support/host_paths.h). No state; safe from any thread, though
// folder clean-ups assume no other thread of the test changes the same paths.
#pragma once

#include <string>

namespace wintest {

// A file or a folder.
bool pathExists(const std::string& path);
bool fileExists(const std::string& path);
bool folderExists(const std::string& path);
// The whole file into *bytes; false when it cannot be opened.
bool readFile(const std::string& path, std::string* bytes);
// The whole file; empty when it cannot be opened.
std::string fileBytes(const std::string& path);
bool writeFile(const std::string& path, const std::string& bytes);
// Makes every folder of the absolute `path`; true when it exists afterwards.
bool makeFolders(const std::string& path);
// Removes `path` (a file, or a folder with everything below it, read-only files too); a missing path is fine.
void removeTree(const std::string& path);
// As removeTree, first leaving the folder when it holds the current directory (the installers leave the current
// directory in the folders they made, and a current directory cannot be removed on Windows).
void deleteFolder(const std::string& folder);
// Sets or clears the file's read-only attribute (which Windows will not delete a file through); false on failure.
bool setReadOnly(const std::string& path, bool readOnly);
// A path below the temp folder named after `tag`, the process and the time; not made.
std::string tempFolder(const char* tag);
std::string currentDirectory();
// `path` as this build's C runtime opens it: the path itself on Windows, its drive folder's file on the host.
std::string onDisk(const std::string& path);

}  // namespace wintest

// The uninstall script: written by the Netscape installer beside the uninstaller in the Windows folder, read by the
// uninstaller (payload/uninstaller). A text file written in text mode, one path a line, so each line ends with
// "\r\n" on disk (a reader takes a bare "\n" as well). A plain line names a file the installer places (a path
// ending in kPlacedFile); a line of kFolderMark and a path names a folder it creates (ending in kCreatedFolder).
// Nothing else goes into it.
#pragma once

namespace uninstall_script {

// The script's file name, in the uninstaller's folder.
constexpr char kFileName[] = "TVXUninst.script";
// The two line shapes, each a format of the path it names, as written in text mode.
constexpr char kPlacedFileLine[] = "%s\n";
constexpr char kCreatedFolderLine[] = "*%s\n";
constexpr char kFolderMark = '*';
constexpr char kLineEnd = '\n';
static_assert(kCreatedFolderLine[0] == kFolderMark, "a folder line starts with the folder mark");
// Written before kLineEnd by text mode; a reader drops it.
constexpr char kCarriageReturn = '\r';
// The last part of each kind of path the installer writes.
constexpr char kPlacedFile[] = "NPTorvixP.dll";
constexpr char kCreatedFolder[] = "Torvix";

}  // namespace uninstall_script

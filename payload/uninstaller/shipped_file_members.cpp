// The plug-in files of this build, as the build measured them.
#include "payload/uninstaller/shipped_file.h"

#include "shipped_files.h"

ShippedFile ShippedFile::plugin() { return ShippedFile("NPTorvixP.dll", kShippedPluginSize, kShippedPluginCrc); }

ShippedFile ShippedFile::javaArchive() { return ShippedFile("NNTorvix.jar", kShippedJarSize, kShippedJarCrc); }

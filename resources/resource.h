// Resource and control ids of the installer, shared by the resource script and the code.
#pragma once

// Dialog templates.
#define IDD_NETSCAPE_INSTALL 101
#define IDD_IE_INSTALL 124
#define IDD_SELECTION 125

// The embedded archive: resource type "BINARY", id 113.
#define IDR_ARCHIVE 113
#define RT_ARCHIVE_TYPE "BINARY"
// The build's record of that archive (its size and CRC-32, shell/install_archive.h ArchiveSeal): "BINARY" 114.
#define IDR_ARCHIVE_SEAL 114

// Check-box bitmaps of the selection list.
#define IDB_UNCHECKED 127
#define IDB_CHECKED 128

// Program icon.
#define IDI_PROGRAM 1

// Version resource.
#define IDV_VERSION 1

// Buttons: 1 and 2 are the dialog's OK/Cancel ids; 3 closes the final page.
#define IDC_ADVANCE 1
#define IDC_DECLINE 2
#define IDC_FINISH 3

// Edits 800 to 804: the five Netscape target folders; browse buttons 1019 to 1023 beside them (id - 219 = edit).
#define IDC_LOCATION_FIRST 800
#define IDC_LOCATION_COUNT 5
#define IDC_BROWSE_FIRST 1019
#define IDC_BROWSE_TO_LOCATION 219

// Single ids of the slots, for the resource script.
#define IDC_LOCATION_0 800
#define IDC_LOCATION_1 801
#define IDC_LOCATION_2 802
#define IDC_LOCATION_3 803
#define IDC_LOCATION_4 804
#define IDC_BROWSE_0 1019
#define IDC_BROWSE_1 1020
#define IDC_BROWSE_2 1021
#define IDC_BROWSE_3 1022
#define IDC_BROWSE_4 1023

#define IDC_AGREEMENT_TEXT 1003
#define IDC_PAGE_CAPTION 1008
#define IDC_PROGRESS 1009
#define IDC_PROGRESS_LABEL 1010
#define IDC_FINAL_MESSAGE 1011
#define IDC_QUESTION 1012
#define IDC_COMPONENT_LIST 1027

// Controls without a role in the code (the selection dialog's group box).
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

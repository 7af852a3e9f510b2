/*
 * Numeric identifiers for the program's resources, strings and dialog controls.
 */
#pragma once
#define IDD_UPDATE_DIALOG 102
#define IDR_MAINFRAME 128
#define IDI_UPDATE 141
#define IDR_PUBLISHER_KEY 201
#define IDR_PRODUCT 202
// The newest "UpDate.sum" format the program applies, in decimal (engine/digest_file.h).
#define IDR_APPLIED_FORMAT 203
#define APPLIED_FORMAT_TEXT "3"
#define IDS_INSTALL_SUBFOLDER 1
#define IDS_GAME_EXE 2
#define IDS_REGISTRY_KEY 3
#define IDS_UPDATE_SET_IN_INSTALL_FOLDER 4
// The end-to-end tests repeat these control numbers as plain literals, so change both together.
#define IDC_INSTALL_DIR 1000
#define IDC_BROWSE 1001
#define IDC_EXECUTE 1002
#define IDC_PROGRESS 1003
#define IDC_LOG 1004
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// Every resource and control number of the program, written once. The .rc
// file, the program and its Windows-side tests include this header; windres
// reads it too, so it holds nothing but #define lines of plain numbers.
#pragma once

#define IDD_MAIN_DIALOG 100
#define IDI_APP_ICON 8001
#define IDB_LOGO 8002

#define IDC_REPORT_PANE 4001
#define IDC_STATUS_LINE 4002
#define IDC_MODEL_LABEL 4003
#define IDC_MODEL_FIELD 4004
#define IDC_SERIAL_LABEL 4005
#define IDC_SERIAL_FIELD 4006
#define IDC_GET_DATA_BUTTON 4008
#define IDC_VERSION_FIELD 4009
#define IDC_VERSION_LABEL 4010
#define IDC_CRUM_FIELD 4011
#define IDC_CRUM_LABEL 4012
#define IDC_INFO_GROUP 4013
#define IDC_OPEN_REPORT_BUTTON 4014

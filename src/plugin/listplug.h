#pragma once
// The Lister plug-in C interface as the host calls it on Linux: plain C
// calling convention, 16-bit UTF-16 for the W functions, UTF-8 for the
// 8-bit ones, and a QWidget* as the window handle.
#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* HWND;
typedef char16_t WCHAR;

// Results of ListLoadNext, ListSendCommand, ListPrint.
#define LISTPLUGIN_OK 0
#define LISTPLUGIN_ERROR 1

// Show flags passed to ListLoad / ListLoadNext.
#define lcp_wraptext 1
#define lcp_fittowindow 2
#define lcp_ansi 4
#define lcp_ascii 8
#define lcp_variable 12
#define lcp_forceshow 16
#define lcp_fitlargeronly 32
#define lcp_center 64
#define lcp_darkmode 128
#define lcp_darkmodenative 256

// Commands of ListSendCommand.
#define lc_copy 1
#define lc_newparams 2
#define lc_selectall 3
#define lc_setpercent 4

typedef struct {
    int32_t left, top, right, bottom;
} ListRect;

typedef struct {
    int32_t size;
    uint32_t PluginInterfaceVersionLow;
    uint32_t PluginInterfaceVersionHi;
    char DefaultIniName[260];   // the host's buffer is larger; only this much is read
} ListDefaultParamStruct;

#define PIXMERE_EXPORT __attribute__((visibility("default")))

PIXMERE_EXPORT HWND ListLoad(HWND ParentWin, char* FileToLoad, int ShowFlags);
PIXMERE_EXPORT HWND ListLoadW(HWND ParentWin, WCHAR* FileToLoad, int ShowFlags);
PIXMERE_EXPORT int ListLoadNextW(HWND ParentWin, HWND PluginWin, WCHAR* FileToLoad, int ShowFlags);
PIXMERE_EXPORT void ListCloseWindow(HWND ListWin);
PIXMERE_EXPORT void ListGetDetectString(char* DetectString, int maxlen);
PIXMERE_EXPORT int ListSendCommand(HWND ListWin, int Command, int Parameter);
PIXMERE_EXPORT int ListPrintW(HWND ListWin, WCHAR* FileToPrint, WCHAR* DefPrinter, int PrintFlags,
                              ListRect* Margins);
PIXMERE_EXPORT void ListSetDefaultParams(ListDefaultParamStruct* dps);

#ifdef __cplusplus
}
#endif

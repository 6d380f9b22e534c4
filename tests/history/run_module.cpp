// setuprun.dll: the program's logic as a module of its own, loaded afresh for
// each run of the history tests, so that every run starts as setup.exe does,
// with the program's state as a new process has it (its file-local state
// too, which no test can reach). One export names what a run needs.
#include "device/device_probe.h"
#include "options/options_dialog.h"
#include "platform/rapi.h"
#include "transfer/copy_to_device.h"
#include "transfer/journal.h"
#include "transfer/restore.h"
#include "transfer/transfer_dialog.h"
#include "transfer/transfer_worker.h"
#include "ui/window.h"

#include <string.h>

namespace {

struct Symbol {
    const char *name;
    void *address;
};

template <typename Function> void *Address(Function *function)
{
    return reinterpret_cast<void *>(function);
}

const Symbol kSymbols[] = {
    {"CeRapiInitEx", Address(static_cast<HRESULT (*)(RAPIINIT *)>(CeRapiInitEx))},
    {"CeRapiUninit", Address(static_cast<HRESULT (*)()>(CeRapiUninit))},
    {"TransferWorker", Address(TransferWorker)},
    {"RestoreWorker", Address(RestoreWorker)},
    {"EndingOfTransfer", Address(EndingOfTransfer)},
    {"IncompleteDeviceFile", Address(IncompleteDeviceFile)},
    {"ReadDeviceJournal", Address(ReadDeviceJournal)},
    {"DeleteDeviceJournal", Address(DeleteDeviceJournal)},
    {"g_journal", &g_journal},
    {"g_restoreRun", &g_restoreRun},
    {"g_changedSinceCount", const_cast<LONG *>(&g_changedSinceCount)},
    {"g_hTransferDlg", const_cast<HWND *>(&g_hTransferDlg)},
    {"g_cancelRequested", const_cast<LONG *>(&g_cancelRequested)},
    {"g_serialSelected", const_cast<LONG *>(&g_serialSelected)},
    {"g_szLanguageFolder", g_szLanguageFolder},
    {"g_failedFileCount", const_cast<LONG *>(&g_failedFileCount)},
    {"g_transferDone", const_cast<LONG *>(&g_transferDone)},
};

}  // namespace

// The address of a function or variable the history tests use, by its name; NULL for any other.
extern "C" __declspec(dllexport) void *SetupRunSymbol(const char *name);

void *SetupRunSymbol(const char *name)
{
    for (const Symbol &symbol : kSymbols)
        if (strcmp(symbol.name, name) == 0) return symbol.address;
    return NULL;
}

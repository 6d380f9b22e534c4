// The eleven exports of the wire provider: each remote call is one request to
// the device and its reply, decoded and checked before anything reaches the
// caller. A call the wire cannot carry (a path or a block too long) fails here
// with nothing sent; a reply that does not check fails the call and closes
// the session.
#include "session.h"

#include "../protocol/rapi_desktop.h"
#include "../protocol/wire_socket.h"

#include "../platform/provider_exports.h"

namespace {

DWORD ErrorOfRemoteFailure(HRESULT hresult)
{
    DWORD code = HRESULT_FACILITY(hresult) == FACILITY_WIN32 ? HRESULT_CODE(hresult) : 0;
    return code ? code : ERROR_GEN_FAILURE;
}

// One call: the request goes out, the reply comes back and `decode` checks it.
// TRUE when the device answered with the function's fields (in `answer`); the
// caller's last error is the device's, or why there was no answer.
template <typename Decode>
BOOL AskDevice(const WireSink &request, Decode decode, WireAnswer *answer)
{
    EnterCall();
    std::string reply;
    BOOL answered = FALSE;
    DWORD error = ERROR_NOT_CONNECTED;
    if (ExchangeWithDevice(request.bytes, &reply)) {
        const BYTE *payload = reinterpret_cast<const BYTE *>(reply.data());
        ReplyOutcome outcome = decode(payload, static_cast<DWORD>(reply.size()), answer);
        if (outcome == kReplyAnswered) {
            answered = TRUE;
            error = answer->lastError;
        } else if (outcome == kReplyRemoteError) {
            error = ErrorOfRemoteFailure(answer->hresult);
        } else {
            BreakSession();
        }
    }
    LeaveCall();
    SetLastError(error);
    return answered;
}

BOOL Refuse(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

DWORD HandleOnWire(HANDLE handle)
{
    return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(handle));
}

// A BOOL call's answer, with the device's own last error.
BOOL AskBool(const WireSink &request)
{
    WireAnswer answer = {};
    BOOL answered = AskDevice(request, [](const BYTE *payload, DWORD size, WireAnswer *a) {
        return DecodeValueReply(payload, size, a);
    }, &answer);
    return answered && answer.value;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        InitSession();
        DisableThreadLibraryCalls(instance);
    }
    // Freed by its host (not the process ending): the slot would outlive the module.
    if (reason == DLL_PROCESS_DETACH && !reserved) FreeSocketEventSlot();
    return TRUE;
}

// Returns at once: the connection completes when the link manager knows a device.
HRESULT WINAPI CeRapiInitEx(RAPIINIT *init)
{
    if (!init || init->cbSize != sizeof(RAPIINIT)) return E_INVALIDARG;
    RequestSession(init);
    return S_OK;
}

HRESULT WINAPI CeRapiUninit(void)
{
    EndSession();
    return S_OK;
}

BOOL WINAPI CeCreateProcess(LPCWSTR app, LPCWSTR commandLine, LPSECURITY_ATTRIBUTES,
                            LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPWSTR,
                            LPSTARTUPINFOW, LPPROCESS_INFORMATION info)
{
    if (!StringFitsWire(app) || !StringFitsWire(commandLine)) return Refuse(ERROR_FILENAME_EXCED_RANGE);
    WireSink request;
    EncodeCreateProcess(&request, app, commandLine);
    DWORD process[4] = {};
    WireAnswer answer = {};
    BOOL answered = AskDevice(request, [&](const BYTE *payload, DWORD size, WireAnswer *a) {
        return DecodeCreateProcessReply(payload, size, process, a);
    }, &answer);
    if (!answered || !answer.value) return FALSE;
    if (info) {
        info->hProcess = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(process[0]));
        info->hThread = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(process[1]));
        info->dwProcessId = process[2];
        info->dwThreadId = process[3];
    }
    return TRUE;
}

HANDLE WINAPI CeCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                           DWORD disposition, DWORD attributes, HANDLE templateFile)
{
    if (!StringFitsWire(path)) {
        Refuse(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    WireSink request;
    EncodeCreateFile(&request, path, access, share, disposition, attributes, HandleOnWire(templateFile));
    WireAnswer answer = {};
    BOOL answered = AskDevice(request, [](const BYTE *payload, DWORD size, WireAnswer *a) {
        return DecodeValueReply(payload, size, a);
    }, &answer);
    if (!answered) return INVALID_HANDLE_VALUE;
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(static_cast<LONG>(answer.value)));
}

DWORD WINAPI CeGetFileSize(HANDLE handle, LPDWORD sizeHigh)
{
    WireSink request;
    EncodeGetFileSize(&request, HandleOnWire(handle), sizeHigh != NULL);
    DWORD high = 0;
    WireAnswer answer = {};
    BOOL answered = AskDevice(request, [&](const BYTE *payload, DWORD size, WireAnswer *a) {
        return DecodeGetFileSizeReply(payload, size, sizeHigh != NULL, &high, a);
    }, &answer);
    if (!answered) return 0xFFFFFFFF;
    if (sizeHigh) *sizeHigh = high;
    return answer.value;
}

BOOL WINAPI CeReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD got, LPOVERLAPPED)
{
    if (got) *got = 0;
    if (count > kWireMaxData || (!buffer && count)) return Refuse(ERROR_INVALID_PARAMETER);
    WireSink request;
    EncodeReadFile(&request, HandleOnWire(handle), count);
    DWORD read = 0;
    WireAnswer answer = {};
    BOOL answered = AskDevice(request, [&](const BYTE *payload, DWORD size, WireAnswer *a) {
        return DecodeReadFileReply(payload, size, count, buffer, &read, a);
    }, &answer);
    if (got) *got = read;
    return answered && answer.value;
}

BOOL WINAPI CeWriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED)
{
    if (written) *written = 0;
    if (count > kWireMaxData || (!buffer && count)) return Refuse(ERROR_INVALID_PARAMETER);
    WireSink request;
    EncodeWriteFile(&request, HandleOnWire(handle), buffer, count);
    DWORD done = 0;
    WireAnswer answer = {};
    BOOL answered = AskDevice(request, [&](const BYTE *payload, DWORD size, WireAnswer *a) {
        return DecodeWriteFileReply(payload, size, count, &done, a);
    }, &answer);
    if (written) *written = done;
    return answered && answer.value;
}

BOOL WINAPI CeCloseHandle(HANDLE handle)
{
    WireSink request;
    EncodeCloseHandle(&request, HandleOnWire(handle));
    return AskBool(request);
}

BOOL WINAPI CeDeleteFile(LPCWSTR path)
{
    if (!StringFitsWire(path)) return Refuse(ERROR_FILENAME_EXCED_RANGE);
    WireSink request;
    EncodeDeleteFile(&request, path);
    return AskBool(request);
}

BOOL WINAPI CeMoveFile(LPCWSTR existingPath, LPCWSTR newPath)
{
    if (!StringFitsWire(existingPath) || !StringFitsWire(newPath)) return Refuse(ERROR_FILENAME_EXCED_RANGE);
    WireSink request;
    EncodeMoveFile(&request, existingPath, newPath);
    return AskBool(request);
}

BOOL WINAPI CeGetStoreInformation(STORE_INFORMATION *info)
{
    if (!info) return Refuse(ERROR_INVALID_PARAMETER);
    WireSink request;
    EncodeGetStoreInformation(&request);
    STORE_INFORMATION store = {};
    WireAnswer answer = {};
    BOOL answered = AskDevice(request, [&](const BYTE *payload, DWORD size, WireAnswer *a) {
        return DecodeStoreReply(payload, size, &store, a);
    }, &answer);
    if (!answered || !answer.value) return FALSE;
    *info = store;
    return TRUE;
}

}  // extern "C"

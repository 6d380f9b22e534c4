// A provider that lacks most exports. Were it used, it would answer the
// connection request at once.
#include "platform/provider_exports.h"

extern "C" {

HRESULT WINAPI CeRapiInitEx(RAPIINIT *init)
{
    init->heRapiInit = CreateEventA(NULL, TRUE, TRUE, NULL);
    init->hrRapiInit = S_OK;
    return S_OK;
}

HRESULT WINAPI CeRapiUninit(void)
{
    return S_OK;
}

}

#ifndef SETUP_DEVICE_PROBE_H
#define SETUP_DEVICE_PROBE_H

#include <windows.h>

// Written by the probe after a language match; read by ComputeComponentSize
// and by the transfer worker.
extern char g_szLanguageFolder[32];

// A device that leaves the link this long without an answer has lost it
// ("Cannot connect to PsPC." ends the run): the probe's wait for the
// connection, a probe call, and the free-storage question at OK.
const DWORD kLinkLostAfterMs = 10000;

// Where the probe stands. The probe moves from waiting to on the link once the
// link is up, and to finished just before it acts on what it found; the Setup
// Options dialog moves a probe on the link whose call went unanswered too long
// to abandoned. Whichever move comes first decides; the probe then stays put.
enum ProbeStage { kProbeWaiting, kProbeOnLink, kProbeFinished, kProbeAbandoned };
extern volatile LONG g_probeStage;

// UI thread: gives up a probe that is on the link; FALSE when the probe has
// already finished, so its outcome stands.
BOOL AbandonProbe();

// Thread procedure: waits for the link, identifies the device, fills the
// memory figures and enables the Setup Options dialog, or ends the run.
DWORD WINAPI DeviceProbe(LPVOID unused);

#endif

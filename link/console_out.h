// What the link manager shows its user: every line goes through one writer
// thread and a bounded queue, so that no thread that serves the device or the
// relay ever waits on the terminal. A terminal that stops reading (a stalled
// SSH session, a stopped terminal) holds up only the writer: lines that no
// longer fit are lost, counted, and said to be lost once the terminal reads
// again. What other users of this computer can cause at will (refused
// connections) is counted and summed up, at most one line per kind every
// 10 s, so they cannot bury the user's screen.
#ifndef LINK_CONSOLE_OUT_H
#define LINK_CONSOLE_OUT_H

#include <windows.h>

// Starts the writer on `out`, a console or a file or pipe.
void StartConsoleOut(HANDLE out, BOOL isConsole);

// One line (UTF-8), whole.
void SayLine(const char *format, ...);
// Text with no line break of its own (a prompt and its answer's line break).
// A prompt takes the queue's last place, which no line does, so that it
// shows whenever the terminal reads again.
void SayText(const char *text);

// Refusals of connections that anyone on this computer may open; and a
// session asked for (by a client that proved the token) while the device's
// password is still asked for, which the client asks again for every 250 ms:
// said at most once in 10 s, the times between not summed up.
enum RefusalKind { kRefusedRelayClient, kRefusedDeviceAddress, kTurnedAwayDevice, kAskedBeforeThePassword,
                   kRefusalKinds };
// Says `line` at once when no refusal of its kind was said in the last 10 s;
// otherwise counts it, and the count is said with `detail` (the last one's:
// its address) once those 10 s are over.
void SayRefusal(RefusalKind kind, const char *detail, const char *line);

// Sums up every refusal not said yet, its 10 s over or not: the program ends.
void SumUpRefusalsNow();

// Waits at most `ms` for every line said so far to be written.
void FlushConsoleOut(DWORD ms);

#endif

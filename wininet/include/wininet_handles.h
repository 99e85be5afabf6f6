// Not part of the system API: lets tests check that every handle opened was closed, and what the
// layer keeps between requests.
#pragma once

namespace wininet {
int OpenHandleCount();
// The connections kept open for later requests, and how many a way keeps at most.
int KeptConnectionCount();
int KeptConnectionLimit();
// Closes the connections kept and forgets the names and logins learnt: the layer as a new process
// finds it.
void StartAfresh();
} // namespace wininet

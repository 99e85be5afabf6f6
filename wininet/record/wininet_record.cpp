/*
 * Records each Internet call it receives as one line of text with its arguments and result, and
 * answers from the script that Reset installs. Handles are the addresses of heap objects owned by
 * one shared table and named S1, U1 and so on in opening order, so a closed or never-opened handle
 * prints as "unknown". A URL handle keeps its status text beside it until it is closed, and
 * HttpQueryInfoA copies that text out. Reset clears calls, handles, counters and the last error
 * together, so it comes before a test's calls.
 */
#include "wininet_record.h"

#include "wininet.h"
#include "wininet_handles.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace {

struct Handle {
  // cppcheck-suppress unusedStructMember ; read by Name(), through the table of open handles
  std::string name; // S1, U1, ...: the order the handles were opened in
};

struct Recording {
  wininet::record::Script script;
  std::vector<std::string> calls;
  std::map<HINTERNET, std::unique_ptr<Handle>> open;
  std::map<HINTERNET, std::string> status;
  int sessions = 0, urls = 0;
  DWORD lastError = 0;
};

Recording &State() {
  static Recording state;
  return state;
}

std::string Text(LPCSTR s) {
  return s ? '"' + std::string(s) + '"' : "null";
}

// A null handle prints as "null" before the table lookup is consulted.
std::string Name(HINTERNET h) {
  auto found = State().open.find(h);
  return !h ? "null" : found == State().open.end() ? "unknown" : found->second->name;
}

std::string Hex(DWORD v) {
  char buffer[16];
  // NOLINTNEXTLINE(cert-err33-c): the buffer holds any 32-bit value in hexadecimal
  std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(v));
  return buffer;
}

// The owned object's address serves as the handle, so it stays unique while the table holds it.
HINTERNET NewHandle(std::string name) {
  auto handle = std::make_unique<Handle>(Handle{std::move(name)});
  HINTERNET h = handle.get();
  State().open.emplace(h, std::move(handle));
  return h;
}

} // namespace

void wininet::record::Reset(Script script) {
  // The counters return to zero, so the next session is S1 again.
  State() = Recording{std::move(script), {}, {}, {}, 0, 0, 0};
}

const std::vector<std::string> &wininet::record::Calls() {
  return State().calls;
}

int wininet::OpenHandleCount() {
  return static_cast<int>(State().open.size());
}

int wininet::KeptConnectionCount() {
  return 0; // nothing is connected
}

void wininet::StartAfresh() {}

// Only HttpQueryInfoA sets this value, and it stays until Reset.
DWORD GetLastError() {
  return State().lastError;
}

HINTERNET WINAPI InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR proxy, LPCSTR bypass,
                               DWORD flags) {
  std::string call = "InternetOpenA(" + Text(agent) + ", " + std::to_string(accessType) + ", " +
                     Text(proxy) + ", " + Text(bypass) + ", " + Hex(flags) + ")";
  HINTERNET h =
      State().script.noSession ? nullptr : NewHandle("S" + std::to_string(++State().sessions));
  State().calls.push_back(call + " -> " + Name(h));
  return h;
}

HINTERNET WINAPI InternetOpenUrlA(HINTERNET internet, LPCSTR url, LPCSTR headers,
                                  DWORD headersLength, DWORD flags, DWORD_PTR context) {
  std::string call = "InternetOpenUrlA(" + Name(internet) + ", " + Text(url) + ", " +
                     Text(headers) + ", " + std::to_string(headersLength) + ", " + Hex(flags) +
                     ", " + std::to_string(context) + ")";
  // The line is pushed before the script runs, so if the script throws, the line remains without a
  // result.
  State().calls.push_back(call); // kept even when the script throws
  std::optional<std::string> status;
  // Without a session handle or a URL, the script is not asked and no handle comes back.
  if (internet && url)
    status = State().script.status(url);
  HINTERNET h = status ? NewHandle("U" + std::to_string(++State().urls)) : nullptr;
  if (h)
    State().status[h] = *status;
  State().calls.back() += " -> " + Name(h);
  return h;
}

// Index stays a pointer to a variable, as in the system API's signature, though only read here.
BOOL WINAPI HttpQueryInfoA(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD length,
                           LPDWORD index) { // NOLINT(readability-non-const-parameter)
  State().calls.push_back("HttpQueryInfoA(" + Name(request) + ", " + std::to_string(infoLevel) +
                          ", " + (buffer ? "buffer" : "null") + ", " +
                          (length ? std::to_string(*length) : "null") + ", " +
                          (index ? std::to_string(*index) : "null") + ")");
  auto found = State().status.find(request);
  // Fails here without setting the last error.
  if (State().script.queryFails || found == State().status.end() || !length)
    return FALSE;
  const std::string &status = found->second;
  // For example, "200" needs 4 bytes: with a length of 3 the length becomes 4 and the call fails,
  // while on success the length becomes 3, not counting the terminator.
  if (!buffer || *length < status.size() + 1) {
    *length = static_cast<DWORD>(status.size() + 1);
    State().lastError = ERROR_INSUFFICIENT_BUFFER;
    return FALSE;
  }
  std::memcpy(buffer, status.c_str(), status.size() + 1);
  *length = static_cast<DWORD>(status.size());
  return TRUE;
}

BOOL WINAPI InternetCloseHandle(HINTERNET h) {
  State().calls.push_back("InternetCloseHandle(" + Name(h) + ")");
  State().status.erase(h);
  // An unknown handle is still recorded but gives FALSE.
  return State().open.erase(h) ? TRUE : FALSE;
}

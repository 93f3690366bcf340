#pragma once

// Windows opened and closed again and again through the browser-window
// executable's pipes, as a host that never waits for a close drives them:
// shared by the lifetime test (a few cycles) and its soak benchmark.

#include <cstdint>
#include <string>

#include "qxtest/host_harness.h"

namespace harness {

// A window with storage of its own (as with zoom on): its own engine
// context, with a network process of its own.
Message ownStorageWindowMessage(int id, const std::string& url);
Message scriptMessage(int id, const std::string& text, std::uint64_t scriptId);
// Opens window `id` with storage of its own and waits for its first load.
bool openAndLoad(BrowserProcess& p, int id, const std::string& url);

// Windows `firstId` .. `firstId + cycles - 1`, one after another: each is
// opened, loaded, asked one script (id `firstScriptId` + its cycle) whose
// answer is awaited, and closed without waiting. Empty when every cycle went
// well, otherwise what failed.
std::string openScriptCloseCycles(BrowserProcess& p, int firstId, int cycles, const std::string& url,
                                  std::uint64_t firstScriptId);

// The value of a benchmark's `--name=N` argument, or `fallback`.
int intOption(int argc, char** argv, const std::string& name, int fallback);

}  // namespace harness

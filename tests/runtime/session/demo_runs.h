// One bounded run of a program copy on the demo cartridge in its own
// directory, dumping every frame, and the comparison of two runs' frames.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "program_runner.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

inline const std::string kPinnedClock = "OSTREL_RTC_EPOCH=1700000000";  // 2023-11-14 22:13:20

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Frame number -> SHA-1 of its dumped PNG.
using FrameHashes = std::map<uint64_t, std::string>;

inline FrameHashes frame_hashes(const std::string& dir) {
    FrameHashes hashes;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();  // f_%06llu.png
        const std::string bytes = read_text_file(entry.path().string());
        hashes[std::stoull(name.substr(2, 6))] =
            sha1_hex(sha1_digest(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
    return hashes;
}

// One run of a program copy in its own directory, dumping every frame.
struct DemoRun {
    DemoRun(const std::string& program, std::vector<std::string> args,
            std::vector<std::string> env) {
        exe = dir.file("gbaostrel");
        place_program(program, exe);
        fs::create_directory(dir.file("frames"));
        args.insert(args.end(), {"--save", dir.file("demo.sav"),
                                 std::string(GBAOSTREL_BUILD_DIR) + "/game.toml"});
        env.insert(env.end(), {"GBAOSTREL_FRAMEDUMP_DIR=" + dir.file("frames"),
                               "GBAOSTREL_FRAMEDUMP_COUNT=1000"});
        outcome = run_program(exe, args, env, dir.path());
        frames = frame_hashes(dir.file("frames"));
    }

    TempDir dir;
    std::string exe;
    ProgramOutcome outcome;
    FrameHashes frames;
};

// Frame number of every differing or missing dump, for the failure message.
inline std::vector<uint64_t> differing_frames(const FrameHashes& a, const FrameHashes& b) {
    std::vector<uint64_t> frames;
    for (const auto& [frame, hash] : a)
        if (!b.count(frame) || b.at(frame) != hash) frames.push_back(frame);
    for (const auto& [frame, hash] : b)
        if (!a.count(frame)) frames.push_back(frame);
    return frames;
}

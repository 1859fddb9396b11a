// The pieces of the recompiler's start-up that tests reach one by one.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

// Whether `program` is an executable file: itself when it holds a "/", else
// in an entry of `path` (":"-separated; empty entries and entries of more
// than 479 characters are skipped).
bool self_heal_find_program(const std::string& program, const char* path);
// By GBAOSTREL_HEAL_BACKEND's value: "gcc", "tcc" / "auto-no-gcc", else the
// probe for the C++ compiler program (found: backend 0, else tcc). The probe
// runs once per process.
int self_heal_choose_backend(const std::string& choice, const std::string& cxx);
// cache root / backend name / "linux-x64" / "abi6-ram3" / program build id.
std::string self_heal_cache_dir(int backend);
// Installs the overlays of `dir` that match the code present now.
int self_heal_warm_load(const std::string& dir, int backend, std::unordered_set<uint64_t>* seen);

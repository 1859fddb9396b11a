// The link simulator: delays, jitters and drops received datagrams when the
// QNET_SIM_* settings ask for it, to test the netplay stack on bad links.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

struct OstrelNetLinkSimSettings {
    uint32_t latency_ms;  // 0..2000
    uint32_t loss_pct;    // 0..90
    uint32_t jitter_ms;   // 0..latency
    uint32_t seed;
};

struct OstrelNetLinkSim;

// From the environment: null when no simulator is asked for (or the latency
// is refused). Prints the clamp, refusal and engaged lines.
OstrelNetLinkSim* link_sim_create_from_env();
// From given settings, with the same clamps (tests).
OstrelNetLinkSim* link_sim_create(uint32_t latency_ms, bool latency_valid, uint32_t loss_pct,
                                  bool loss_valid, uint32_t jitter_ms, uint32_t seed);
void link_sim_release(OstrelNetLinkSim* sim);
OstrelNetLinkSimSettings link_sim_settings(const OstrelNetLinkSim* sim);
// Offers a datagram: 1 held or dropped (consumed), 0 refused (the caller
// delivers it undelayed).
int link_sim_hold(OstrelNetLinkSim* sim, const uint8_t* bytes, size_t length,
                  const sockaddr_in& from, uint64_t now);
// The due datagram with the earliest due time: its length (0 when none is
// due, or when it didn't fit the buffer and was dropped).
int link_sim_deliver(OstrelNetLinkSim* sim, uint8_t* buffer, size_t capacity, sockaddr_in* from,
                     uint64_t now);
// Prints the status line when its time has come.
void link_sim_status(OstrelNetLinkSim* sim, uint64_t now);
uint64_t link_sim_dropped(const OstrelNetLinkSim* sim);
uint64_t link_sim_overflows(const OstrelNetLinkSim* sim);

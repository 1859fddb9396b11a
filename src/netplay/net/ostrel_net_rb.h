// The peer session's services for the rollback driver and the match:
// resetting and refilling the input timeline, reading seats' input, sending
// every rollback message and draining the queues the receive loop sorted the
// peers' rollback messages into. Time is the session's own clock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netplay/net/ostrel_net.h"

// Timeline and input.
void ostrel_net_reset_timeline(OstrelNetSession* s);
void ostrel_net_set_input_hold(OstrelNetSession* s, int flag);
void ostrel_net_prefill_local_input(OstrelNetSession* s, const uint8_t* payload, size_t length);
int ostrel_net_fill_local_input(OstrelNetSession* s, uint32_t start_frame);
int ostrel_net_seat_sample(const OstrelNetSession* s, int seat, uint32_t frame,
                           OstrelNetInputSample* out);
int ostrel_net_seat_confirmed_sample(const OstrelNetSession* s, int seat, uint32_t frame,
                                     OstrelNetInputSample* out);
int ostrel_net_seat_newest_frame(const OstrelNetSession* s, int seat, uint32_t* frame);
void ostrel_net_set_frame(OstrelNetSession* s, uint32_t frame);
void ostrel_net_reset_remote_rings(OstrelNetSession* s);
int64_t ostrel_net_input_age(const OstrelNetSession* s, int seat, uint32_t wire_frame);

// Senders: 0 when handed over (or dropped for size), -1 when not running or
// the message can't be built.
int ostrel_net_rb_send_sync(OstrelNetSession* s, uint32_t epoch, uint32_t a, uint32_t b, uint32_t c,
                            uint8_t seat_field, uint8_t kind, uint8_t flags);
int ostrel_net_rb_send_seal_rows(OstrelNetSession* s, uint32_t epoch, uint32_t load_tick,
                                 uint32_t target_tick, uint8_t rows_seat, uint32_t first_row,
                                 const RbeInputRow* rows, int count);
int ostrel_net_rb_send_baseline(OstrelNetSession* s, uint32_t epoch, uint32_t load_tick,
                                uint32_t master, uint32_t part0, uint32_t part1, uint32_t part2);
int ostrel_net_rb_send_post(OstrelNetSession* s, uint32_t epoch, uint32_t target_tick,
                            uint32_t digest, uint32_t fourth, uint8_t flag);
int ostrel_net_rb_send_tick_digest(OstrelNetSession* s, uint32_t tick, uint32_t digest);
int ostrel_net_rb_send_resolved(OstrelNetSession* s, uint32_t tick);
int ostrel_net_rb_send_mod_set(OstrelNetSession* s, const char* text);
int ostrel_net_rb_send_mod_reply(OstrelNetSession* s, uint8_t result, const char* text);
int ostrel_net_send_notice(OstrelNetSession* s, uint8_t code, uint32_t value, uint16_t arg1,
                           uint16_t arg2);

// Pops: 1 with the oldest message (any output may be null), 0 when empty.
int ostrel_net_rb_pop_sync(OstrelNetSession* s, uint32_t* epoch, uint32_t* a, uint32_t* b,
                           uint32_t* c, uint8_t* seat_field, uint8_t* kind, uint8_t* flags);
// rows: room for 24 rows.
int ostrel_net_rb_pop_seal_rows(OstrelNetSession* s, uint32_t* epoch, uint32_t* load_tick,
                                uint32_t* target_tick, uint8_t* rows_seat, uint32_t* first_row,
                                RbeInputRow* rows, int* count);
int ostrel_net_rb_pop_baseline(OstrelNetSession* s, uint32_t* epoch, uint32_t* load_tick,
                               uint32_t* master, uint32_t* part0, uint32_t* part1, uint32_t* part2);
int ostrel_net_rb_pop_post(OstrelNetSession* s, uint32_t* epoch, uint32_t* target_tick,
                           uint32_t* digest, uint32_t* fourth, uint8_t* flag);
int ostrel_net_rb_pop_tick_digest(OstrelNetSession* s, uint32_t* tick, uint32_t* digest);
int ostrel_net_rb_pop_resolved(OstrelNetSession* s, uint32_t* tick);
int ostrel_net_pop_notice(OstrelNetSession* s, uint8_t* code, uint32_t* value, uint16_t* arg1,
                          uint16_t* arg2);

int ostrel_net_rb_take_mod_set(OstrelNetSession* s, char* buffer, size_t capacity);
int ostrel_net_rb_take_mod_reply(OstrelNetSession* s, uint8_t* result, char* buffer,
                                 size_t capacity);
int ostrel_net_rb_last_sender(const OstrelNetSession* s);
uint32_t ostrel_net_rb_dropped_count(const OstrelNetSession* s);
int ostrel_net_peer_wire_version(const OstrelNetSession* s);

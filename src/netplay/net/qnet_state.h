// The qnet_state channel of a peer session: offers (the host asks its
// receivers to accept a message and the blob that may follow) and reliable
// transfers of blobs up to 8 MiB (host to receivers, or kind 5 from a guest
// to the host). Kinds 0..4 and 6 go from the host; kind 5 from a guest.
#pragma once

#include <cstdint>

#include "netplay/net/ostrel_net.h"

// Offers, host side.
int qnet_state_offer(OstrelNetSession* s, uint8_t kind, uint8_t value, uint32_t length,
                     uint32_t tag);
int qnet_state_offer_settled(const OstrelNetSession* s, int* all_accepted);
int qnet_state_offer_masks(const OstrelNetSession* s, uint32_t* expected, uint32_t* answered,
                           uint32_t* accepted);
int qnet_state_offer_seat_answer(const OstrelNetSession* s, int seat, int* accepted);
void qnet_state_close_offer(OstrelNetSession* s);
// Offers, receiver side.
int qnet_state_peer_offer(const OstrelNetSession* s, uint8_t* kind, uint8_t* value,
                          uint32_t* length, uint32_t* tag);
int qnet_state_answer_offer(OstrelNetSession* s, int accept);

// Transfers.
int qnet_state_send(OstrelNetSession* s, uint8_t kind, uint8_t value, const void* blob,
                    uint32_t size);
int qnet_state_poll_received(OstrelNetSession* s, int* seat, uint8_t* kind, uint8_t* value,
                             const uint8_t** data, uint32_t* size);
int qnet_state_poll_blob(OstrelNetSession* s, uint8_t* kind, uint8_t* value, const uint8_t** data,
                         uint32_t* size);
uint32_t qnet_state_pending_receivers(const OstrelNetSession* s);
int qnet_state_receiver_progress(const OstrelNetSession* s, int seat, uint32_t* acked,
                                 uint32_t* size);
uint32_t qnet_state_incoming_mask(const OstrelNetSession* s);
int qnet_state_busy(const OstrelNetSession* s);
int qnet_state_forget_receiver(OstrelNetSession* s, int seat);
void qnet_state_discard(OstrelNetSession* s, int seat, int reset_timeline);
void qnet_state_discard_polled(OstrelNetSession* s, int reset_timeline);
void ostrel_net_set_transfer_target(OstrelNetSession* s, int seat);

// The wire steps the pump runs.
uint32_t qnet_state_receiver_mask(const OstrelNetSession* s, uint8_t kind);
void qnet_state_sender_round(OstrelNetSession* s);
void qnet_state_offer_resend(OstrelNetSession* s);
void qnet_state_clear_offer(OstrelNetSession* s);

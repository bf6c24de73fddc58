/*
 * Sorts each pipe payload by packet type: catalog metadata goes to the log and the host, internal
 * events act on the host, and other resource events go to the scripts. Checks come before effects
 * on each path, so a dropped payload leaves the host, the scripts and the sequence as they were,
 * apart from a possible warning. The caller owns the sequence, which is how the replay guard
 * outlives a connection.
 */
#include "client/runtime/native_frame_handler.h"

#include "client/runtime/internal_events.h"
#include "client/runtime/native_ipc_client.h"
#include "common/packet_header.h"
#include "common/resource_event.h"

namespace Brask::Client {
InternalEventOutcome handle_internal_event(const Net::ResourceEventMessage& message, RuntimeHost& host) {
  using enum InternalEventOutcome;
  // Comes before the name is looked at, so a known event from a wrong sender is bad_sender even if
  // its arguments are wrong too.
  if (message.player_id != 0 || message.flags != 0) return bad_sender;
  const auto& name = message.event_name;
  const auto& args = message.arguments;
  if (name == kGameplayReadyEvent) return args.empty() ? gameplay_ready : bad_arguments;
  if (name == kAudioListenerPoseEvent) {
    auto pose = read_listener_pose(args);
    if (!pose) return bad_arguments;
    host.audio().set_listener_pose(pose->position[0], pose->position[1], pose->position[2], pose->forward[0],
                                   pose->forward[1], pose->forward[2]);
    return accepted;
  }
  if (name == kAudioListenerResetEvent) {
    if (!args.empty()) return bad_arguments;
    host.reset_native_listener_pose();
    return accepted;
  }
  if (name == kCameraResultEvent) return host.handle_camera_result(args) ? accepted : camera_result_refused;
  return unknown_event;
}

bool handle_native_frame(std::span<const std::uint8_t> payload, RuntimeHost& host, ScriptRuntimePort* scripts,
                         std::uint32_t& last_server_sequence) {
  if (payload.size() < kMinFramePayload) return false;
  auto header = Net::read_packet_header(payload);
  if (!header) return false;

  if (header->type == kCatalogMetadataKind) {
    auto summary = read_catalog_metadata(payload);
    if (!summary) return false;
    host.write_log("info", "Received catalog metadata revision=" + log_safe(summary->revision) +
                               " bytes=" + std::to_string(summary->total_bytes));
    // Moves the summary away, so it must follow the log line that reads it. The host gets the
    // revision as received, not its log_safe form.
    host.note_session_catalog(std::move(*summary));
    return false;
  }
  if (header->type != Net::kResourceEventType) return false;

  // One message per thread, decoded into again and again: its strings and
  // argument list keep their buffers from frame to frame.
  thread_local Net::ResourceEventMessage message;
  // A nested call on the same thread would overwrite the message while it is still in use.
  if (!Net::decode_resource_event(payload, message)) return false;

  // This branch always returns, so internal events neither need a rising sequence nor raise the
  // stored one.
  if (message.resource_name == kInternalResourceName) {
    const InternalEventOutcome outcome = handle_internal_event(message, host);
    if (outcome == InternalEventOutcome::gameplay_ready) return true;
    if (outcome != InternalEventOutcome::accepted) host.warn_rejected_internal_event();
    return false;
  }

  // Server events: only those marked for delivery, and only newer than any
  // delivered before in this run, also across reconnections, so a replayed or
  // reordered event never reaches the scripts twice.
  if ((message.flags & Net::kResourceEventDeliverFlag) == 0) return false;
  if (message.sequence <= last_server_sequence) return false;
  // Raised before delivery and also when `scripts` is null, so an event that found no scripts is
  // not accepted later.
  last_server_sequence = message.sequence;
  if (scripts) scripts->deliver_resource_event(message.resource_name, message.event_name, message.arguments);
  return false;
}

}  // namespace Brask::Client

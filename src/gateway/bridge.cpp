// One device's session and its topics: what the device sends becomes
// states, attributes and events; commands become values sent to the device,
// after every check, or a refusal on the error topic and in the log.
#include <algorithm>

#include "gateway/gateway_internal.h"
#include "model/matrix.h"
#include "platform/service/service.h"
#include "platform/sys/utf8.h"
#include "resources/texts_gateway.h"
#include "resources/texts_ui.h"
#include "services/report.h"

namespace {

using Json = nlohmann::ordered_json;

std::string Dump(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

MatrixView ViewOf(const ControlRecord& r) {
  return MakeMatrixView(MatrixHeaderOf(r), r.flags, r.used_rows, r.cells.data(), r.cells.size(),
                        r.labels.data(), r.labels.size());
}

// The state and raw form of one control (a matrix: of each series).
void PublishRecord(Gateway& g, Device& d, const ControlRecord& r) {
  if (r.type == kTypePassword) return;  // never exposed
  const std::string key = ControlKey(r.id);
  std::string text;
  if (StateText(r, &text)) Publish(g, d, KeyTopic(d.topics, key, kLeafState), text);
  Publish(g, d, KeyTopic(d.topics, key, kLeafAttributes), Dump(RawAttributes(r)));
  if (r.type != kTypeMatrix || GetCellWidth(r.flags) == 0) return;
  MatrixView view = ViewOf(r);
  for (uint32_t column = 0; column < std::max<uint32_t>(r.columns, 1); ++column) {
    Publish(g, d, SeriesTopic(d.topics, r.id, column, kLeafState), SeriesState(view, column));
    Publish(g, d, SeriesTopic(d.topics, r.id, column, kLeafAttributes),
            Dump(SeriesAttributes(view, column)));
  }
}

void PublishGroup(Gateway& g, Device& d, const RadioGroup& group) {
  Publish(g, d, KeyTopic(d.topics, GroupKey(group.group), kLeafState), GroupStateText(group));
}

// The groups among `groups` that the list has, published.
void PublishGroups(Gateway& g, Device& d, const ControlList& list,
                   const std::vector<uint32_t>& groups) {
  if (groups.empty()) return;
  for (const RadioGroup& group : RadioGroups(list)) {
    if (std::find(groups.begin(), groups.end(), group.group) != groups.end())
      PublishGroup(g, d, group);
  }
}

// The values that arrived since the last look.
void PublishArrivedValues(Gateway& g, Device& d) {
  Controls& controls = d.session->controls;
  ControlLockHold hold(controls);
  TakeValueReceived(controls, &d.arrived);
  std::vector<uint32_t> groups;
  for (uint32_t index : d.arrived) {
    ControlRecord* r = ControlAt(controls, static_cast<int>(index));
    if (!r) continue;
    ClearValueReceived(r);
    PublishRecord(g, d, *r);
    if (r->type == kTypeCheckBox && r->group != 0) groups.push_back(r->group);
  }
  PublishGroups(g, d, LiveControlList(controls), groups);
}

std::string DeviceTitle(Device& d) {
  std::u16string title = GetPanelTitle(*d.session);
  if (title.empty() || title == kTextProductName) return d.config.name;
  return Utf16ToUtf8(title);
}

std::string LicenceLine(Session& session) {
  std::string licence = Utf16ToUtf8(GetServerLicenceText(session));
  licence = licence.substr(0, licence.find_first_of("\r\n"));
  return licence.substr(0, 100);
}

void OnControlList(Gateway& g, Device& d) {
  Controls& controls = d.session->controls;
  uint32_t count = 0;
  // A new list (a device back online among them) is published whole, its
  // discovery too, even where nothing changed.
  for (auto& [topic, slot] : d.slots) slot.has_published = false;
  {
    ControlLockHold hold(controls);
    ++d.generation;
    TakeValueReceived(controls, &d.arrived);
    ControlList& list = LiveControlList(controls);
    count = list.count;
    for (uint32_t i = 0; i < list.count; ++i) {
      ControlRecord& r = list.records[i];
      r.value_received = 0;
      r.attribute_received = 0;
      PublishRecord(g, d, r);
    }
    for (const RadioGroup& group : RadioGroups(list)) PublishGroup(g, d, group);
    d.components.clear();
    for (const DiscoveryEntity& e : DiscoveryEntities(controls, d.topics))
      d.components[e.component] = e.platform;
  }
  ClearStaleTopics(g, d);
  bool was_ready = d.ready;
  d.ready = true;
  d.failures = 0;
  d.discovery_due = true;
  PublishAvailability(g, d);
  if (!was_ready) {
    Log(LogLevel::kNotice,
        FillUtf8(kTextLogOnline, {d.config.name, DeviceTitle(d), std::to_string(count)}));
  }
}

void OnAttributes(Gateway& g, Device& d) {
  Controls& controls = d.session->controls;
  ControlLockHold hold(controls);
  ControlList& list = LiveControlList(controls);
  for (uint32_t i = 0; i < list.count; ++i) {
    ControlRecord& r = list.records[i];
    if (!r.attribute_received) continue;
    r.attribute_received = 0;
    PublishRecord(g, d, r);
    // A message the device makes visible pops up.
    if (r.type == kTypeMessage && !(r.flags & CF_HIDDEN)) {
      PublishEvent(g, KeyTopic(d.topics, ControlKey(r.id), kLeafEvent), Dump(MessageEvent(r)));
    }
  }
}

void OnFiles(Gateway& g, Device& d) {
  FilesOutcome outcome = GetLastFilesOutcome(*d.session);
  if (outcome.serial == d.files_serial) return;
  d.files_serial = outcome.serial;
  const std::string folder = Utf16ToUtf8(outcome.folder);
  Json event{{"event_type", "files"}, {"saved", outcome.saved}, {"folder", folder}};
  if (outcome.saved > 0) {
    event["path"] = Utf16ToUtf8(outcome.first_path);
    Log(LogLevel::kInfo,
        FillUtf8(kTextLogFilesSaved, {d.config.name, std::to_string(outcome.saved), folder}));
  }
  if (outcome.failed) {
    std::string why = Utf16ToUtf8(DescribeFileError(outcome.error));
    event["failed"] = Utf16ToUtf8(outcome.failed_name);
    event["error"] = why;
    Log(LogLevel::kWarning,
        FillUtf8(kTextLogFileNotSaved,
                 {d.config.name, Utf16ToUtf8(outcome.failed_name), folder, why}));
  }
  PublishEvent(g, KeyTopic(d.topics, ControlKey(outcome.control), kLeafEvent), Dump(event));
}

// ---- commands ----

const char* RefusalText(Refusal why) {
  switch (why) {
    case Refusal::kUnknownControl:
      return kTextRefusedUnknown;
    case Refusal::kReadOnly:
      return kTextRefusedReadOnly;
    case Refusal::kOutOfRange:
      return kTextRefusedRange;
    case Refusal::kUnparseable:
      return kTextRefusedUnparseable;
    case Refusal::kOversized:
      return kTextRefusedOversized;
    case Refusal::kNotUtf8:
      return kTextRefusedNotUtf8;
    case Refusal::kOffline:
      return kTextRefusedOffline;
    case Refusal::kRetained:
      return kTextRefusedRetained;
    case Refusal::kBusy:
    case Refusal::kNone:
      break;
  }
  return kTextRefusedBusy;
}

// Says no on the error topic and in the log; the payload itself is never
// repeated (it may be a secret).
void Refuse(Gateway& g, Device& d, const std::string& topic, Refusal why,
            const std::string& detail) {
  Json error{{"topic", topic}, {"error", RefusalText(why)}};
  if (!detail.empty()) error["detail"] = detail;
  PublishEvent(g, d.topics.error, Dump(error));
  Log(LogLevel::kWarning, FillUtf8(kTextLogRefused, {d.config.name, topic, RefusalText(why),
                                                     detail.empty() ? "" : " (" + detail + ")"}));
}

// Checks the command against the control and writes it; kNone once the
// value is on its way.
Refusal ApplyCommand(Gateway& g, Device& d, const std::string& key, const std::string& payload,
                     std::string* detail) {
  Session& s = *d.session;
  Controls& controls = s.controls;
  ControlLockHold hold(controls);
  ControlList& list = LiveControlList(controls);
  uint32_t id = 0, group = 0;
  ControlChange change;
  if (ParseGroupKey(key, &group)) {
    std::vector<RadioGroup> groups = RadioGroups(list);
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const RadioGroup& r) { return r.group == group; });
    if (it == groups.end()) return Refusal::kUnknownControl;
    if (Refusal why = ParseGroupCommand(*it, payload, &id, detail); why != Refusal::kNone)
      return why;
    change.bytes.assign(1, 255);
    change.clear_group = true;
  } else {
    const ControlRecord* r = ParseControlKey(key, &id) ? FindUsableControl(controls, id) : nullptr;
    if (!r) return Refusal::kUnknownControl;
    if (Refusal why = ParseCommand(*r, payload, &change, detail); why != Refusal::kNone) return why;
    group = r->group;
  }
  if (change.clear_group) ClearCheckBoxGroup(controls, group);
  if (WriteControlValue(controls, id, change.bytes.data(),
                        static_cast<uint32_t>(change.bytes.size())) != kOk ||
      SendChangedValues(s) != kOk) {
    return Refusal::kOffline;
  }
  // The panel's own view of what it sent.
  if (change.clear_group) {
    for (const RadioGroup& each : RadioGroups(list)) {
      if (each.group != group) continue;
      for (const ControlRecord* box : each.boxes) PublishRecord(g, d, *box);
      PublishGroup(g, d, each);
    }
  } else if (const ControlRecord* r = FindControl(controls, id)) {
    PublishRecord(g, d, *r);
  }
  return Refusal::kNone;
}

}  // namespace

void PublishAvailability(Gateway& g, Device& d) {
  Publish(g, d, d.topics.availability, d.ready ? kPayloadOnline : kPayloadOffline, false);
}

void PublishDiscoveryIfDue(Gateway& g, Device& d) {
  if (!g.config.discovery || !d.discovery_due || !d.ready || !d.session) return;
  d.discovery_due = false;
  DiscoveryDevice device{DeviceTitle(d), LicenceLine(*d.session), d.config.address, g.status_topic};
  std::vector<DiscoveryEntity> entities;
  {
    ControlLockHold hold(d.session->controls);
    entities = DiscoveryEntities(d.session->controls, d.topics);
  }
  std::map<std::string, std::string> removed;
  for (const auto& [component, platform] : d.discovered) {
    if (!d.components.count(component)) removed[component] = platform;
  }
  Publish(g, d, d.topics.discovery, DiscoveryPayload(d.topics, device, entities, removed), false);
  d.discovered = d.components;
}

void OnDiscoveryReadBack(Gateway& g, Device& d, const std::string& payload) {
  std::map<std::string, std::string> found;
  if (payload.empty() || !DiscoveredComponents(payload, &found)) return;
  bool gone = false;
  for (const auto& [component, platform] : found) {
    if (d.discovered.emplace(component, platform).second && d.ready &&
        !d.components.count(component)) {
      gone = true;
    }
  }
  // An earlier run published entities this list no longer has: remove them.
  if (gone) {
    d.discovery_due = true;
    PublishDiscoveryIfDue(g, d);
  }
}

bool OnReceiverEvent(Gateway& g, Device& d, const char** why, bool* send_disconnect) {
  Session& s = *d.session;
  *send_disconnect = false;
  switch (GetReceiverEvent(s)) {
    case EvRemoteClosed:
      *why = kTextLogSessionEnded;
      return false;
    case EvLinkLost:
      *why = kTextLogLinkLost;
      return false;
    case EvFailed:
      *why = kTextLogBadData;
      *send_disconnect = true;
      return false;
    case EvSessionInfo:
      d.discovery_due = true;
      break;
    case EvControlList:
      OnControlList(g, d);
      break;
    case EvAttributesUpdated:
      OnAttributes(g, d);
      break;
    case EvFilesReceived:
      OnFiles(g, d);
      break;
    case EvRestartRequested:
      if (ResendHello(s) != kOk) {
        *why = kTextLogSendFailed;
        return false;
      }
      break;
    default:
      break;
  }
  PublishArrivedValues(g, d);
  PublishDiscoveryIfDue(g, d);
  if (StartReceiver(s, d.session_window, kMsgApp) != kOk) {
    *why = kTextLogLinkLost;
    return false;
  }
  return true;
}

void OnCommand(Gateway& g, Device& d, const std::string& key, const MqttMessage& message) {
  const std::string& topic = message.topic;
  std::string detail;
  Refusal why = Refusal::kNone;
  // A retained command would be acted on again at every new subscription.
  if (message.retain) {
    why = Refusal::kRetained;
  } else if (message.payload.size() > kMaxCommandBytes) {
    why = Refusal::kOversized;
  } else if (!IsValidUtf8(message.payload)) {
    why = Refusal::kNotUtf8;
  } else if (!d.ready || !d.session || !IsConnected(*d.session)) {
    why = Refusal::kOffline;
  } else {
    why = ApplyCommand(g, d, key, message.payload, &detail);
  }
  if (why != Refusal::kNone) Refuse(g, d, topic, why, detail);
}

// korvathene-gateway: every device of its configuration in a session of its
// own at once, each bridged to one MQTT broker (states, attributes, events,
// commands, Home Assistant discovery), run as a system service.
//
// Threads (docs/gateway.md): the gateway thread runs the toolkit's message
// queue without a presenter and owns every session, device and publication;
// each session has its receiver thread (one frame per run, its event posted
// to a window of the gateway thread) and its flusher; connects run on
// threads of their own (Bluetooth ones one after the other); libmosquitto's
// network thread hands what arrives to the gateway thread through a bounded
// queue; a signal thread turns SIGHUP, SIGTERM and SIGINT into messages. No
// wait on a device or the broker happens on the gateway thread, so a slow or
// hostile device holds up no other.
#pragma once

#include <string>

// Exit statuses.
constexpr int kGatewayExitOk = 0;
constexpr int kGatewayExitConfig = 2;  // the configuration cannot be used
constexpr int kGatewayExitFailed = 1;  // something the gateway needs failed at start

// Loads the configuration, runs until SIGTERM or SIGINT, and ends every
// session cleanly. Problems with the configuration are written to the log.
int RunGateway(const std::string& config_path);

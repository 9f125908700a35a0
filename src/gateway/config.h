// The gateway's configuration file: the broker, the topics and the devices.
//
//   [broker]      host, port, protocol (5 or 3.1.1), client_id, user,
//                 password or password_file, tls, ca_file, ca_path, cert_file,
//                 key_file, keep_alive (seconds)
//   [gateway]     topic_prefix, discovery_prefix, discovery (true/false), site,
//                 state_dir, receive_dir, codepage, device_keep_alive,
//                 reconnect_first, reconnect_last (seconds), state_qos, log
//   [devices]     NAME = ADDRESS, one a line, ADDRESS as in the device file
//                 (tcp:HOST:PORT, serial:/dev/ttyX[@BAUD], bt:AA:BB:CC:DD:EE:FF)
//
// '#' starts a comment line; unknown sections and keys are errors, so that a
// misspelt key is caught. A password never appears in a message. A file that
// holds a secret (the configuration with a password in it, the password file,
// the TLS key) must not be readable by every user, or the gateway refuses it.
#pragma once

#include <string>
#include <vector>

#include "link/link.h"
#include "platform/mqtt/mqtt.h"

struct GatewayDevice {
  std::string name;     // as configured (UTF-8)
  std::string slug;     // its topic level: lower-case letters, digits and '_'
  std::string address;  // the address as it identifies the device (tcp:..., serial:..., bt:...)
  LinkAddress link;
};

struct GatewayConfig {
  MqttOptions broker;
  std::string topic_prefix = "korvathene";
  std::string discovery_prefix = "homeassistant";
  bool discovery = true;
  // Names the site in every unique id, for fleets whose sites reuse the same
  // addresses (192.168.1.20 at two sites); empty: the address alone.
  std::string site;
  std::string state_dir;  // settings of the panels; empty: $STATE_DIRECTORY or the XDG data folder
  std::string receive_dir;  // files the devices send; empty: state_dir + "/files"
  std::string codepage;     // the devices' 8-bit character set; empty: windows-1252
  int device_keep_alive_s = 5;
  int reconnect_first_s = 1;
  int reconnect_last_s = 60;
  // States and attributes: QoS 0 is enough, since every retained topic is
  // published again on each new broker connection, and it is not held to
  // the broker's window of unacknowledged messages.
  int state_qos = 0;
  bool debug = false;
  std::vector<GatewayDevice> devices;
};

// Parses the text of a configuration (no file is read: a password_file is
// only named). Each problem is added to *errors as "LINE: message"; true when
// there is none.
bool ParseGatewayConfig(const std::string& text, GatewayConfig* config,
                        std::vector<std::string>* errors);

// Reads and parses the file, refuses a secret that every user may read, and
// reads the password file. Problems are added to *errors as "PATH:LINE:
// message" or "PATH: message".
bool LoadGatewayConfig(const std::string& path, GatewayConfig* config,
                       std::vector<std::string>* errors);

// The address of a link as it identifies the device: the serial speed is
// left out, a Bluetooth address is upper-case.
std::string LinkAddressText(const LinkAddress& link);
// A name as one topic level (lower-case ASCII letters, digits and '_').
std::string Slug(const std::string& name);

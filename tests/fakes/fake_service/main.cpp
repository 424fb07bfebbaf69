// A stand-in for the service, started by the tests as a real process.
//
//   fake_service [--scenario FILE] [--cert FILE --key FILE] [--proxy]
//
// It listens on one loopback port and writes its log to standard output,
// one JSON object a line; the first is {"event":"listening","port":P,...}.
// Then come "connected", "request" (connection, seq, method, target,
// headers in order, body, the rule that answered), "answered" (bytes
// written), "upgrade" and "frame" (gateway.hpp), "closed" (by "client" or "server"), "tls_failed",
// and, as a proxy, "tunnel", "tunnel_bytes" (the first 64 KiB the client
// sent through it, payload_b64) and "forwarded".
//
// Standard input takes commands, one JSON object a line, each acknowledged
// with {"event":"ack","cmd":...,"id":...}:
//   {"cmd":"answer", <rule>}  adds a rule after the others (scenario.hpp);
//   {"cmd":"ws_...", ...}     drives a WebSocket connection (gateway.hpp);
//   {"cmd":"stream", ...}   writes to an open event stream (event_stream.hpp);
//   {"cmd":"sync"}            nothing: its ack follows every line logged before;
//   {"cmd":"quit"}            ends the program, as does the end of input.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>

#include "event_stream.hpp"
#include "log.hpp"
#include "scenario.hpp"
#include "server.hpp"

namespace {

using namespace fake_service;

asio::awaitable<void> read_commands(asio::io_context& io, Scenario& scenario, Gateway& gateway) {
  asio::posix::stream_descriptor input(io, ::dup(0));
  std::string buffer;
  for (;;) {
    auto [ec, n] = co_await asio::async_read_until(input, asio::dynamic_buffer(buffer), '\n',
                                                   asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    std::string line = buffer.substr(0, n);
    buffer.erase(0, n);
    nlohmann::ordered_json command;
    try {
      command = nlohmann::ordered_json::parse(line);
      std::string cmd = command.at("cmd").get<std::string>();
      nlohmann::ordered_json ack = {{"event", "ack"}, {"cmd", cmd}};
      if (command.contains("id")) ack["id"] = command["id"];
      if (cmd == "quit") {
        emit(ack);
        break;
      }
      if (cmd == "answer") {
        nlohmann::ordered_json rule = command;
        rule.erase("cmd");
        rule.erase("id");
        scenario.add(parse_rule(rule));
      } else if (cmd.starts_with("ws_")) {
        gateway.command(cmd, command);
      } else if (cmd == "stream") {
        event_stream_command(command);
      } else if (cmd == "sync") {
      } else {
        throw std::runtime_error("unknown command \"" + cmd + "\"");
      }
      emit(ack);
    } catch (const std::exception& e) {
      nlohmann::ordered_json bad = {{"event", "bad_command"}, {"error", e.what()}, {"line", line}};
      if (command.is_object() && command.contains("id")) bad["id"] = command["id"];
      emit(bad);
    }
  }
  io.stop();
}

}  // namespace

int main(int argc, char** argv) {
  ServerOptions options;
  Scenario scenario;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
        return argv[++i];
      };
      if (arg == "--scenario") {
        std::ifstream in(value());
        if (!in) throw std::runtime_error("cannot read the scenario file");
        scenario.load(nlohmann::ordered_json::parse(in));
      } else if (arg == "--cert") {
        options.cert_file = value();
      } else if (arg == "--key") {
        options.key_file = value();
      } else if (arg == "--proxy") {
        options.proxy = true;
      } else {
        throw std::runtime_error("unknown argument " + arg);
      }
    }
    asio::io_context io;
    Gateway gateway;
    Server server(io, options, scenario, gateway);
    server.start();
    emit({{"event", "listening"},
          {"port", server.port()},
          {"tls", server.tls()},
          {"proxy", options.proxy}});
    asio::co_spawn(io, read_commands(io, scenario, gateway), asio::detached);
    io.run();
  } catch (const std::exception& e) {
    std::cerr << "fake_service: " << e.what() << "\n";
    return 2;
  }
  return 0;
}

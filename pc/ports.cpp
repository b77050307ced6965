#include "pc/ports.h"

#include "pc/machine.h"

namespace pc {

namespace {

// ISA decodes ports 0..3FFh; that is all the devices here claim.
constexpr int DecodedPorts = 0x400;

struct Claim {
  PortReader Reader = nullptr;
  PortWriter Writer = nullptr;
};

struct State {
  Claim Ports[DecodedPorts];
  std::vector<PortAccess>* Log = nullptr;
};
State g;

const Claim* Find(uint16_t port) { return port < DecodedPorts ? &g.Ports[port] : nullptr; }

}  // namespace

uint8_t In8(uint16_t port) {
  Spend(PortAccessNs);
  const Claim* c = Find(port);
  // An undecoded port floats: the data bus reads all ones.
  uint8_t value = (c && c->Reader) ? c->Reader(port) : 0xFF;
  if (g.Log) g.Log->push_back({NowNs(), port, value, false});
  return value;
}

void Out8(uint16_t port, uint8_t value) {
  Spend(PortAccessNs);
  if (g.Log) g.Log->push_back({NowNs(), port, value, true});
  const Claim* c = Find(port);
  if (c && c->Writer) c->Writer(port, value);
  // The device may have raised a line; let it be seen right after the access.
  InterruptPoint();
}

void ClaimPorts(uint16_t first, uint16_t last, PortReader reader, PortWriter writer) {
  for (uint32_t p = first; p <= last && p < DecodedPorts; ++p) g.Ports[p] = Claim{reader, writer};
}

void ReleaseAllPorts() {
  for (Claim& c : g.Ports) c = Claim{};
}

void RecordPorts(std::vector<PortAccess>* log) { g.Log = log; }

}  // namespace pc

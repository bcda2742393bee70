#pragma once

namespace stereo {

class PackInfo;

// A packer works on one PackInfo that it does not own; pack() and unpack() report trouble only
// by log lines.
class IPacker {
 public:
  virtual ~IPacker() = default;
  virtual void pack() = 0;
  virtual void unpack() = 0;
};

}  // namespace stereo

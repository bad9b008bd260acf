// The staged update, kept in memory from its verification until it is installed.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace brivel {

struct StagedUpdate {
  std::string version;
  std::vector<unsigned char> package;  // verified package bytes
};

struct Pending {
  std::mutex mutex;
  std::unique_ptr<StagedUpdate> staged;  // under `mutex`; null when nothing is staged
};

}  // namespace brivel

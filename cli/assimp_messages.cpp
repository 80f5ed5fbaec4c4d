/*
 * Attaches a stream to assimp's logger that copies the first warning or error about an
 * out-of-range index into the owner's string, where it can be read once the file has been loaded.
 * The constructor creates the logger before attaching, and the destructor takes these steps back
 * in reverse.
 */
#include "assimp_messages.h"

#include <assimp/DefaultLogger.hpp>
#include <assimp/LogStream.hpp>
#include <cctype>

namespace tolvex {

class AssimpMessages::Stream : public Assimp::LogStream {
 public:
  explicit Stream(std::string& complaint) : complaint_(complaint) {}

  void write(const char* message) override {
    if (!complaint_.empty()) return;
    std::string text(message);
    std::string lower;
    for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower.find("out of range") == std::string::npos && lower.find("out-of-range") == std::string::npos) return;
    // "Error, T0: OFF: Vertex index is out of range\n" -> "OFF: Vertex index is out of range"
    const size_t colon = text.find(": ");
    // A colon at position 16 or later is taken as part of the message; the one in "Error, T0: " is
    // at 9.
    if (colon != std::string::npos && colon < 16) text.erase(0, colon + 2);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    complaint_ = text;
  }

 private:
  std::string& complaint_;
};

AssimpMessages::AssimpMessages() : stream_(new Stream(complaint_)) {
  Assimp::DefaultLogger::create(nullptr, Assimp::Logger::NORMAL, 0);
  Assimp::DefaultLogger::get()->attachStream(stream_, Assimp::Logger::Warn | Assimp::Logger::Err);
}

AssimpMessages::~AssimpMessages() {
  // Detached before the logger is killed, which would otherwise delete the stream a second time.
  Assimp::DefaultLogger::get()->detachStream(stream_, Assimp::Logger::Warn | Assimp::Logger::Err);
  delete stream_;
  Assimp::DefaultLogger::kill();
}

}  // namespace tolvex

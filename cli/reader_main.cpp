// tolvex-reader: reads one mesh file that is not OBJ for the tolvex command or the
// Python package (sandboxed_reader.h), which start it, and writes the mesh or one error
// line on descriptor 3. Not meant to be run by hand.
//
//   tolvex-reader [--allow-external-buffers] [--through-assimp] -- <mesh file>

#include <unistd.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "mesh_input.h"
#include "sandboxed_reader.h"

int main(int argc, char** argv) {
  // Nothing the caller had open is ours, only the result descriptor.
  ::closefrom(tolvex::READER_RESULT_FD + 1);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  tolvex::ReadOptions options;
  std::string path;
  std::string error;
  if (!tolvex::parseReaderArguments(arguments, options, path, error)) {
    // Run by hand, the only place that shows it; the caller reports an exit status.
    const std::string line = "tolvex-reader: " + error + "\n";
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
    }
    return 2;
  }
  tolvex::limitReaderProcess(path);

  tolvex::Mesh mesh;
  bool ok = false;
  try {
    ok = tolvex::readInReaderProcess(path, options, mesh, error);
  } catch (const std::bad_alloc&) {
    error = path + ": out of memory";
  } catch (const std::exception& e) {
    error = path + ": " + e.what();
  }
  const bool sent = tolvex::sendReadResult(tolvex::READER_RESULT_FD, path, ok, mesh, error);
  // No exit handlers or leak report: the caller reads an exit status, not output.
  ::_exit(sent ? 0 : 3);
}

// _tolvex: the Python extension under the tolvex package. It takes arrays through the
// buffer protocol and hands back raw bytes, so that it needs no numpy; the package
// turns them into arrays. Parameters arrive checked by the package.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "batch_bindings.h"
#include "convexdecomposition.h"
#include "decompose.h"
#include "hull_output.h"
#include "measure.h"
#include "mesh_input.h"
#include "number_text.h"
#include "run_checks.h"
#include "precise.h"
#include "precision.h"
#include "preview_page.h"
#include "staged_file.h"
#include "work_estimate.h"

namespace py = pybind11;

namespace {

// The decomposition was cancelled by the progress callback.
struct Cancelled {};

enum class Kind { FLOAT, SIGNED, UNSIGNED, OTHER };

// What one element of a buffer is, from its struct-module format.
struct ElementType {
  Kind kind = Kind::OTHER;
  bool swapped = false;  // stored in the other byte order than this machine's
};

ElementType elementType(const py::buffer_info& info) {
  std::string format = info.format;
  ElementType type;
  if (!format.empty() && std::strchr("@=<>!", format[0]) != nullptr) {
    const bool little = format[0] == '<';
    const bool big = format[0] == '>' || format[0] == '!';
    const uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    const bool hostLittle = first == 1;
    type.swapped = (little && !hostLittle) || (big && hostLittle);
    format.erase(0, 1);
  }
  if (format.size() != 1) return type;
  const char c = format[0];
  if (c == 'f' || c == 'd') {
    type.kind = Kind::FLOAT;
  } else if (std::strchr("bhilqn", c) != nullptr) {
    type.kind = Kind::SIGNED;
  } else if (std::strchr("BHILQN", c) != nullptr) {
    type.kind = Kind::UNSIGNED;
  }
  return type;
}

// Element (row, column) of a two-dimensional buffer of the given type, as a double
// (floats) or through the integer outputs.
class Table {
 public:
  Table(const py::buffer& source, const char* name)
      : name_(name), info_(source.request()), type_(elementType(info_)) {
    if (info_.ndim != 2 || info_.shape[1] != 3) {
      std::string shape = "(";
      for (py::ssize_t i = 0; i < info_.ndim; ++i) shape += (i ? ", " : "") + std::to_string(info_.shape[i]);
      if (info_.ndim == 1) shape += ",";
      shape += ")";
      throw std::invalid_argument(std::string(name) + " must have shape (N, 3), not " + shape);
    }
    if (type_.swapped) throw std::invalid_argument(std::string(name) + " must be in this machine's byte order");
    const size_t size = static_cast<size_t>(info_.itemsize);
    const bool sized = type_.kind == Kind::FLOAT ? (size == 4 || size == 8) : (size == 1 || size == 2 || size == 4 || size == 8);
    if (type_.kind == Kind::OTHER || !sized) {
      throw std::invalid_argument(std::string(name) + " must hold numbers, not elements of format '" + info_.format + "'");
    }
  }

  size_t rows() const { return static_cast<size_t>(info_.shape[0]); }
  Kind kind() const { return type_.kind; }
  const char* name() const { return name_; }

  double real(size_t row, int column) const {
    const char* p = at(row, column);
    switch (type_.kind) {
      case Kind::FLOAT:
        return info_.itemsize == 4 ? double(load<float>(p)) : load<double>(p);
      case Kind::SIGNED:
        return double(integer(p));
      default:
        return double(whole(p));
    }
  }

  // Integer elements: signed ones through integer, unsigned ones through whole.
  int64_t integer(const char* p) const {
    switch (info_.itemsize) {
      case 1: return load<int8_t>(p);
      case 2: return load<int16_t>(p);
      case 4: return load<int32_t>(p);
      default: return load<int64_t>(p);
    }
  }
  uint64_t whole(const char* p) const {
    switch (info_.itemsize) {
      case 1: return load<uint8_t>(p);
      case 2: return load<uint16_t>(p);
      case 4: return load<uint32_t>(p);
      default: return load<uint64_t>(p);
    }
  }

  const char* at(size_t row, int column) const {
    return static_cast<const char*>(info_.ptr) + static_cast<py::ssize_t>(row) * info_.strides[0] +
           column * info_.strides[1];
  }

 private:
  template <typename T>
  static T load(const char* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
  }

  const char* name_;
  py::buffer_info info_;
  ElementType type_;
};

// The coordinates stay doubles; the command's placement rounds them to floats for the
// library, after centring and scaling.
void readVertices(const Table& table, std::vector<double>& out) {
  out.resize(3 * table.rows());
  for (size_t i = 0; i < table.rows(); ++i) {
    for (int c = 0; c < 3; ++c) {
      const double value = table.real(i, c);
      if (!std::isfinite(value)) {
        throw std::invalid_argument(std::string(table.name()) + "[" + std::to_string(i) +
                                    "] has a coordinate that is not finite: " + tolvex::nineDigits(value));
      }
      if (!std::isfinite(static_cast<float>(value))) {
        throw std::invalid_argument(std::string(table.name()) + "[" + std::to_string(i) +
                                    "] has a coordinate beyond the 32-bit float range: " + tolvex::nineDigits(value));
      }
      out[3 * i + c] = value;
    }
  }
}

std::string vertexCountText(size_t n) { return std::to_string(n) + (n == 1 ? " vertex" : " vertices"); }

void readFaces(const Table& table, size_t vertexCount, std::vector<uint32_t>& out) {
  if (table.kind() == Kind::FLOAT) {
    throw std::invalid_argument(std::string(table.name()) + " must hold integers, not floats");
  }
  out.resize(3 * table.rows());
  for (size_t i = 0; i < table.rows(); ++i) {
    for (int c = 0; c < 3; ++c) {
      const char* p = table.at(i, c);
      uint64_t index;
      if (table.kind() == Kind::SIGNED) {
        const int64_t value = table.integer(p);
        if (value < 0) {
          throw std::invalid_argument(std::string(table.name()) + "[" + std::to_string(i) +
                                      "] holds the negative vertex index " + std::to_string(value));
        }
        index = static_cast<uint64_t>(value);
      } else {
        index = table.whole(p);
      }
      if (index >= vertexCount) {
        throw std::invalid_argument(std::string(table.name()) + "[" + std::to_string(i) + "] holds vertex index " +
                                    std::to_string(index) + ", out of range (the mesh has " +
                                    vertexCountText(vertexCount) + ")");
      }
      out[3 * i + c] = static_cast<uint32_t>(index);
    }
  }
}

// The mesh in two buffers, checked as the command checks the meshes it reads.
tolvex::Mesh readMesh(const py::buffer& vertices, const py::buffer& faces) {
  const Table vertexTable(vertices, "vertices");
  const Table faceTable(faces, "faces");
  const std::string sizeError = tolvex::meshSizeError(vertexTable.rows(), faceTable.rows());
  if (!sizeError.empty()) throw std::invalid_argument("mesh: " + sizeError);
  tolvex::Mesh mesh;
  readVertices(vertexTable, mesh.vertices);
  readFaces(faceTable, vertexTable.rows(), mesh.indices);
  return mesh;
}

py::bytearray bytesOf(const void* data, size_t size) {
  return py::bytearray(static_cast<const char*>(data), size);
}

// The centre of mass of the solid hull, in double; the mean of its corners when it
// encloses no volume.
void centreOfMass(const tolvex::Mesh& mesh, double out[3]) {
  const std::vector<double>& v = mesh.vertices;
  const size_t n = mesh.vertexCount();
  out[0] = out[1] = out[2] = 0.0;
  if (n == 0) return;
  const double o[3] = {v[0], v[1], v[2]};
  double weight = 0.0;
  double sum[3] = {0.0, 0.0, 0.0};
  for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
    double p[3][3];
    for (int k = 0; k < 3; ++k) {
      for (int a = 0; a < 3; ++a) p[k][a] = v[3 * size_t(mesh.indices[t + k]) + a] - o[a];
    }
    const double volume = p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
                          p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                          p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
    weight += volume;
    for (int a = 0; a < 3; ++a) sum[a] += volume * (p[0][a] + p[1][a] + p[2][a]) / 4.0;
  }
  if (weight > 0.0) {
    for (int a = 0; a < 3; ++a) out[a] = o[a] + sum[a] / weight;
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    for (int a = 0; a < 3; ++a) out[a] += v[3 * i + a];
  }
  for (int a = 0; a < 3; ++a) out[a] /= double(n);
}

// (vertices bytes, vertex count, faces bytes, face count, volume, centroid, low, high)
py::tuple hullRecord(const tolvex::Hull& hull) {
  const tolvex::Mesh& mesh = hull.mesh;
  double centre[3];
  centreOfMass(mesh, centre);
  double low[3] = {0.0, 0.0, 0.0};
  double high[3] = {0.0, 0.0, 0.0};
  for (size_t i = 0; i < mesh.vertices.size(); ++i) {
    const int a = static_cast<int>(i % 3);
    if (i < 3 || mesh.vertices[i] < low[a]) low[a] = mesh.vertices[i];
    if (i < 3 || mesh.vertices[i] > high[a]) high[a] = mesh.vertices[i];
  }
  return py::make_tuple(bytesOf(mesh.vertices.data(), mesh.vertices.size() * sizeof(double)), mesh.vertexCount(),
                        bytesOf(mesh.indices.data(), mesh.indices.size() * sizeof(uint32_t)), mesh.triangleCount(),
                        hull.volume, py::make_tuple(centre[0], centre[1], centre[2]),
                        py::make_tuple(low[0], low[1], low[2]), py::make_tuple(high[0], high[1], high[2]));
}

// Runs in progress, so that the interpreter's exit can stop them first: a run that
// still took the GIL during finalisation would have its thread ended under the
// library's worker threads.
std::atomic<bool> exiting{false};
std::mutex runsMutex;
std::condition_variable runsEnded;
int runs = 0;

class CountedRun {
 public:
  CountedRun() {
    std::lock_guard<std::mutex> lock(runsMutex);
    ++runs;
  }
  ~CountedRun() {
    std::lock_guard<std::mutex> lock(runsMutex);
    if (--runs == 0) runsEnded.notify_all();
  }
  CountedRun(const CountedRun&) = delete;
  CountedRun& operator=(const CountedRun&) = delete;
};

// At exit, with the GIL held: cancels the runs of other threads and waits for them.
// Those threads then stay parked (see parkIfExiting), as daemon threads do.
void stopRunsAtExit() {
  exiting.store(true);
  py::gil_scoped_release release;
  std::unique_lock<std::mutex> lock(runsMutex);
  runsEnded.wait(lock, [] { return runs == 0; });
}

// A run that ends while the interpreter exits must not take the GIL back: its thread
// would be ended by the interpreter in the middle of the extension. It waits for the
// process to end instead, as a daemon thread does.
void parkIfExiting() {
  if (!exiting.load()) return;
  std::mutex parked;
  std::condition_variable never;
  std::unique_lock<std::mutex> lock(parked);
  for (;;) never.wait(lock);
}

// Calls the progress callable with the GIL held and notes why a run must stop: a
// False answer, an exception from the callable, a signal (Ctrl-C) waiting to be
// handled, or the interpreter's exit.
class ProgressRelay {
 public:
  explicit ProgressRelay(py::object callable) : callable_(std::move(callable)) {}

  bool report(const char* stage, float fraction) {
    if (exiting.load()) return false;
    py::gil_scoped_acquire acquire;
    try {
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      if (!callable_.is_none()) {
        const py::object answer = callable_(stage, fraction);
        if (answer.is(py::bool_(false))) return false;
      }
      return true;
    } catch (...) {
      raised_ = std::current_exception();
      return false;
    }
  }

  // After a cancelled run, with the GIL held: raises what stopped it.
  [[noreturn]] void rethrow() const {
    if (raised_) std::rethrow_exception(raised_);
    throw Cancelled();
  }

 private:
  py::object callable_;
  std::exception_ptr raised_;
};

// The library keeps a run's state per thread, so a progress callback must not start
// another run on the thread that is running one.
thread_local bool runningHere = false;

class RunningHere {
 public:
  RunningHere() {
    if (runningHere) throw std::runtime_error("decompose cannot be called from its own progress callback");
    runningHere = true;
  }
  ~RunningHere() { runningHere = false; }
  RunningHere(const RunningHere&) = delete;
  RunningHere& operator=(const RunningHere&) = delete;
};

// A message of the command's checks with the package's parameter names.
std::string withParameterNames(std::string text) {
  for (const auto& names : {std::make_pair("--skin-width", "skin_width"), std::make_pair("--scale", "scale"),
                            std::make_pair("--depth", "depth")}) {
    for (size_t at = text.find(names.first); at != std::string::npos; at = text.find(names.first, at)) {
      text.replace(at, std::strlen(names.first), names.second);
    }
  }
  return text;
}

// (hull records, hulls counted by the library)
py::tuple decompose(const py::buffer& vertices, const py::buffer& faces, uint32_t depth, float concavity,
                    float merge, uint32_t maxVertices, float skinWidth, double scale, uint32_t threads,
                    py::object progress, const std::string& method, float maxError, bool cover,
                    uint32_t maxHulls) {
  const tolvex::Mesh mesh = readMesh(vertices, faces);
  if (mesh.indices.empty()) throw std::invalid_argument("mesh: holds no triangle");
  tolvex::Parameters parameters;
  parameters.method = method == "precise" ? tolvex::Method::PRECISE : tolvex::Method::CLASSIC;
  parameters.maxError = maxError;
  parameters.maxDepth = depth;
  parameters.concavityPercent = concavity;
  parameters.mergePercent = merge;
  parameters.maxHullVertices = maxVertices;
  parameters.skinWidth = skinWidth;
  parameters.scale = scale;
  parameters.threads = threads;
  parameters.cover = cover;
  parameters.maxHulls = maxHulls;
  const std::string work = tolvex::runWorkError(mesh, parameters);
  for (const std::string& refused : {tolvex::scaleError(scale), tolvex::skinWidthError("the mesh", mesh, parameters),
                                     work.empty() ? work : "mesh: " + work}) {
    if (!refused.empty()) throw std::invalid_argument(withParameterNames(refused));
  }

  ProgressRelay relay(std::move(progress));
  tolvex::Decomposition result;
  {
    const RunningHere running;
    py::gil_scoped_release release;
    {
      const CountedRun counted;
      result = tolvex::decompose(
          mesh, parameters, [&relay](const char* stage, float fraction) { return relay.report(stage, fraction); });
    }
    parkIfExiting();
  }
  if (result.cancelled) relay.rethrow();
  const std::string unsound = tolvex::hullsError(mesh, parameters, result.hulls);
  if (!unsound.empty()) throw std::invalid_argument("mesh: " + withParameterNames(unsound));
  py::list hulls;
  for (const tolvex::Hull& hull : result.hulls) hulls.append(hullRecord(hull));
  return py::make_tuple(hulls, result.hullCount);
}

// The (vertices, faces, ...) records of hulls as meshes, each array checked as
// hulls[k].vertices and hulls[k].faces.
std::vector<tolvex::Hull> readHulls(const py::sequence& hulls) {
  std::vector<tolvex::Hull> meshes(hulls.size());
  for (size_t k = 0; k < meshes.size(); ++k) {
    const py::tuple record = hulls[k].cast<py::tuple>();
    const std::string label = "hulls[" + std::to_string(k) + "]";
    const std::string vertexName = label + ".vertices";
    const std::string faceName = label + ".faces";
    const Table vertexTable(record[0].cast<py::buffer>(), vertexName.c_str());
    const Table faceTable(record[1].cast<py::buffer>(), faceName.c_str());
    readVertices(vertexTable, meshes[k].mesh.vertices);
    readFaces(faceTable, vertexTable.rows(), meshes[k].mesh.indices);
  }
  return meshes;
}

// (largest error, coverage, volume ratio, solid volume, diagonal, per-hull errors) of
// hulls, a sequence of (vertices, faces), against the mesh: the command's --json
// figures.
py::tuple measure(const py::buffer& vertices, const py::buffer& faces, const py::sequence& hulls, uint32_t threads) {
  const tolvex::Mesh mesh = readMesh(vertices, faces);
  if (mesh.indices.empty()) throw std::invalid_argument("mesh: holds no triangle");
  std::vector<tolvex::Hull> meshes = readHulls(hulls);
  cd::QualityFigures q;
  {
    py::gil_scoped_release release;
    q = tolvex::measureHulls(mesh, meshes, threads);
  }
  py::list errors;
  for (const cd::HullFigures& f : q.hulls) errors.append(f.error);
  return py::make_tuple(q.error, q.coverage, q.volumeRatio, q.solidVolume, q.diagonal, errors);
}

// Raises type with message, whose paths are bytes as the file system has them: they
// are decoded as os.fsdecode would, so that no name makes the message fail.
[[noreturn]] void raiseWithPaths(PyObject* type, const std::string& message, int errorNumber = 0) {
  py::object text = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeFSDefaultAndSize(message.data(), static_cast<py::ssize_t>(message.size())));
  if (!text) throw py::error_already_set();
  if (errorNumber != 0) {
    // OSError(errno, text) becomes the subclass for that errno.
    PyErr_SetObject(type, py::make_tuple(errorNumber, text).ptr());
  } else {
    PyErr_SetObject(type, text.ptr());
  }
  throw py::error_already_set();
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// (vertices bytes, vertex count, faces bytes, face count). path is bytes. ValueError
// with the command's one-line message when the file cannot be read as a mesh (the
// package tells the files that cannot be opened apart), MemoryError when it is too
// large to hold.
py::tuple load(const std::string& path, bool allowExternalBuffers) {
  tolvex::Mesh mesh;
  std::string error;
  bool read;
  {
    py::gil_scoped_release release;
    tolvex::ReadOptions options;
    options.allowExternalBuffers = allowExternalBuffers;
    read = tolvex::readMesh(path, options, mesh, error);
  }
  if (!read) raiseWithPaths(endsWith(error, ": out of memory") ? PyExc_MemoryError : PyExc_ValueError, error);
  const std::string sizeError = tolvex::meshSizeError(mesh.vertexCount(), mesh.triangleCount());
  if (!sizeError.empty()) raiseWithPaths(PyExc_ValueError, path + ": " + sizeError);
  return py::make_tuple(bytesOf(mesh.vertices.data(), mesh.vertices.size() * sizeof(double)), mesh.vertexCount(),
                        bytesOf(mesh.indices.data(), mesh.indices.size() * sizeof(uint32_t)), mesh.triangleCount());
}

// hulls: a sequence of (vertices, faces, volume); path is bytes. Written whole or
// not at all. Returns how far the format's rounding to floats moved a corner, over
// the diagonal (see floatRoundingShift); 0 for the formats that keep doubles.
double save(const py::sequence& hulls, const std::string& path) {
  tolvex::OutputFormat format;
  if (!tolvex::outputFormatFor(path, format)) {
    const std::string extension = std::filesystem::path(path).extension().string();
    raiseWithPaths(PyExc_ValueError,
                   (extension.empty() ? "the output " + path + " has no extension"
                                      : "cannot write '" + extension + "' files (" + path + ")") +
                       "; use " + tolvex::outputExtensions());
  }
  std::vector<tolvex::Hull> meshes = readHulls(hulls);
  for (size_t k = 0; k < meshes.size(); ++k) {
    const py::tuple record = hulls[k].cast<py::tuple>();
    meshes[k].volume = record[2].cast<double>();
    meshes[k].name = "hull_" + std::to_string(k);
  }
  std::vector<const tolvex::Hull*> all;
  for (const tolvex::Hull& h : meshes) all.push_back(&h);
  std::string error;
  bool written;
  int errorNumber = 0;
  {
    py::gil_scoped_release release;
    tolvex::StagedFile file(path);
    written = file.write(tolvex::encodeHulls(format, all), error) && file.commit(error);
    errorNumber = file.errorNumber();
  }
  if (!written) raiseWithPaths(PyExc_OSError, error, errorNumber);
  return tolvex::holdsFloatsOnly(format) ? tolvex::floatRoundingShift(all) : 0.0;
}

// (key, JSON text) pairs as the page's figures.
tolvex::PreviewFigures figuresOf(const py::sequence& pairs) {
  tolvex::PreviewFigures out;
  for (const py::handle pair : pairs) {
    const py::tuple t = pair.cast<py::tuple>();
    out.push_back({t[0].cast<std::string>(), t[1].cast<std::string>()});
  }
  return out;
}

// mesh: None or (vertices, faces); hulls: (vertices, faces, name, figures) each; the
// figures are (key, JSON text) pairs. path is bytes. Written whole or not at all.
void preview(const py::object& mesh, const py::sequence& hulls, const std::string& path, const std::string& title,
             const py::sequence& options, const py::sequence& figures, uint32_t maxTriangles) {
  tolvex::PreviewContent content;
  content.title = title;
  content.triangleBudget = maxTriangles;
  content.options = figuresOf(options);
  content.figures = figuresOf(figures);
  tolvex::Mesh input;
  if (!mesh.is_none()) {
    const py::tuple pair = mesh.cast<py::tuple>();
    input = readMesh(pair[0].cast<py::buffer>(), pair[1].cast<py::buffer>());
    content.mesh = &input;
  }
  std::vector<tolvex::Mesh> meshes(hulls.size());
  for (size_t k = 0; k < meshes.size(); ++k) {
    const py::tuple record = hulls[k].cast<py::tuple>();
    const std::string label = "hulls[" + std::to_string(k) + "]";
    const std::string vertexName = label + ".vertices";
    const std::string faceName = label + ".faces";
    const Table vertexTable(record[0].cast<py::buffer>(), vertexName.c_str());
    const Table faceTable(record[1].cast<py::buffer>(), faceName.c_str());
    readVertices(vertexTable, meshes[k].vertices);
    readFaces(faceTable, vertexTable.rows(), meshes[k].indices);
    content.hulls.push_back({record[2].cast<std::string>(), &meshes[k], figuresOf(record[3].cast<py::sequence>())});
  }
  std::string error;
  std::string page;
  bool made;
  bool written = false;
  int errorNumber = 0;
  {
    py::gil_scoped_release release;
    made = tolvex::previewPage(content, page, error);
    if (made) {
      tolvex::StagedFile file(path);
      written = file.write(page, error) && file.commit(error);
      errorNumber = file.errorNumber();
    }
  }
  if (!made) raiseWithPaths(tolvex::previewAvailable() ? PyExc_ValueError : PyExc_RuntimeError, error);
  if (!written) raiseWithPaths(PyExc_OSError, error, errorNumber);
}

}  // namespace

PYBIND11_MODULE(_tolvex, m) {
  m.doc() = "The compiled core of the tolvex package; use the tolvex package instead.";

  static py::exception<Cancelled> cancelled(m, "Cancelled");
  cancelled.doc() = "The progress callback returned False and the decomposition was cancelled.";
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Cancelled&) {
      cancelled("the decomposition was cancelled by its progress callback");
    }
  });

  py::module_::import("atexit").attr("register")(py::cpp_function(&stopRunsAtExit));

  m.def("decompose", &decompose, py::arg("vertices"), py::arg("faces"), py::arg("depth"), py::arg("concavity"),
        py::arg("merge"), py::arg("max_vertices"), py::arg("skin_width"), py::arg("scale"), py::arg("threads"),
        py::arg("progress"), py::arg("method"), py::arg("max_error"), py::arg("cover") = false,
        py::arg("max_hulls") = 0);
  m.def("measure", &measure, py::arg("vertices"), py::arg("faces"), py::arg("hulls"), py::arg("threads"));
  m.def("load", &load, py::arg("path"), py::arg("allow_external_buffers") = false);
  m.def("save", &save, py::arg("hulls"), py::arg("path"));
  m.def("preview", &preview, py::arg("mesh"), py::arg("hulls"), py::arg("path"), py::arg("title"),
        py::arg("options"), py::arg("figures"), py::arg("max_triangles"));
  bindBatch(m);

  const cd::DecompositionRequest defaults;
  py::dict d;
  d["depth"] = defaults.maxDepth;
  d["concavity"] = defaults.concavityPercent;
  d["merge"] = defaults.mergePercent;
  d["max_vertices"] = defaults.maxHullVertices;
  d["skin_width"] = defaults.skinWidth;
  d["max_error"] = tolvex::Parameters().maxError;
  d["precise_max_vertices"] = cd::PreciseRequest().maxHullVertices;
  m.attr("DEFAULTS") = d;

  py::dict limits;
  limits["max_depth"] = tolvex::MAX_DEPTH;
  limits["min_vertices"] = tolvex::MIN_HULL_VERTICES;
  limits["max_vertices"] = tolvex::MAX_HULL_VERTICES;
  limits["max_scale"] = tolvex::MAX_SCALE;
  limits["max_threads"] = tolvex::MAX_THREADS;
  limits["max_hulls"] = tolvex::MAX_HULL_CAP;
  limits["max_input_vertices"] = tolvex::MAX_INPUT_VERTICES;
  limits["max_input_triangles"] = tolvex::MAX_INPUT_TRIANGLES;
  m.attr("LIMITS") = limits;
  m.attr("OUTPUT_EXTENSIONS") = tolvex::outputExtensions();
  m.attr("PREVIEW_AVAILABLE") = tolvex::previewAvailable();
  m.attr("PREVIEW_UNAVAILABLE") = tolvex::previewUnavailableMessage();
  limits["min_preview_triangles"] = tolvex::MIN_PREVIEW_TRIANGLES;
  m.attr("DEFAULT_PREVIEW_TRIANGLES") = tolvex::DEFAULT_PREVIEW_TRIANGLES;
  m.attr("FLOAT_SHIFT_LIMIT") = tolvex::FLOAT_SHIFT_LIMIT;
  m.attr("__version__") = TOLVEX_VERSION;
}

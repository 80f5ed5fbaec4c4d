// Writes examples/mug.obj: a mug with a handle, in centimetres (about 12 x 8 x 9.7),
// as one closed surface, wound counter-clockwise seen from outside. Its cavity and the
// hole through the handle are the concavities a decomposition has to find.
//
// The body is a profile revolved about z. The handle is a square tube swept along a
// D-shaped path that leaves the outer wall through one rectangular opening and comes
// back through another; each end ring of the tube is the boundary of its opening, so
// the whole mesh shares every edge and needs no boolean operation.
//
// Usage: make_sample_mesh [OUTPUT]   (default: mug.obj)

#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

namespace {

const double PI = 3.14159265358979323846;

struct Point {
  double x, y, z;
};

// Mug dimensions.
const double RADIUS = 4.0;        // outer wall
const double HEIGHT = 9.5;        // top of the rim
const double WALL = 0.4;          // wall thickness
const double FLOOR = 0.6;         // bottom thickness
const double FILLET = 0.3;        // outer and inner bottom edges
const int SECTORS = 48;           // around the axis
const int WALL_ROWS = 24;         // rows of the outer wall
const int OPENING_SECTORS = 2;    // handle width, in sectors (even)
const int OPENING_ROWS = 3;       // handle height, in rows
const int LOWER_OPENING_ROW = 5;  // first outer-wall row of each opening
const int UPPER_OPENING_ROW = 17;
const double HANDLE_REACH = 1.0;  // straight part of the handle before it bends

struct MeshBuilder {
  std::vector<Point> points;
  std::vector<int> triangles;

  int add(Point p) {
    points.push_back(p);
    return int(points.size()) - 1;
  }
  void triangle(int a, int b, int c) {
    triangles.push_back(a);
    triangles.push_back(b);
    triangles.push_back(c);
  }
  // a, b, c, d counter-clockwise seen from outside.
  void quad(int a, int b, int c, int d) {
    triangle(a, b, c);
    triangle(a, c, d);
  }
};

// The profile of the body in (r, z), from the centre of the outer bottom, out, up the
// outer wall, over the rim and down the inside to the centre of the inner floor.
// outerWallStart is the index of the point where the straight outer wall begins.
std::vector<std::pair<double, double>> bodyProfile(int& outerWallStart) {
  std::vector<std::pair<double, double>> profile;
  for (int i = 0; i < 5; ++i) profile.push_back({(RADIUS - FILLET) * i / 5.0, 0.0});
  for (int i = 0; i < 4; ++i) {  // outer fillet, a quarter circle
    const double a = -PI / 2 + (PI / 2) * i / 4.0;
    profile.push_back({RADIUS - FILLET + FILLET * std::cos(a), FILLET + FILLET * std::sin(a)});
  }
  outerWallStart = int(profile.size());
  for (int i = 0; i < WALL_ROWS; ++i) {
    profile.push_back({RADIUS, FILLET + (HEIGHT - FILLET) * i / WALL_ROWS});
  }
  for (int i = 0; i < 6; ++i) {  // rounded rim, a half circle
    const double a = PI * i / 6.0;
    profile.push_back({RADIUS - WALL / 2 + WALL / 2 * std::cos(a), HEIGHT + WALL / 2 * std::sin(a)});
  }
  const double innerTop = HEIGHT;
  const double innerBottom = FLOOR + FILLET;
  for (int i = 0; i < 20; ++i) {
    profile.push_back({RADIUS - WALL, innerTop - (innerTop - innerBottom) * i / 20.0});
  }
  for (int i = 0; i < 4; ++i) {  // inner fillet
    const double a = -(PI / 2) * i / 4.0;
    profile.push_back({RADIUS - WALL - FILLET + FILLET * std::cos(a), innerBottom + FILLET * std::sin(a)});
  }
  for (int i = 0; i <= 5; ++i) profile.push_back({(RADIUS - WALL - FILLET) * (5 - i) / 5.0, FLOOR});
  return profile;
}

// Outer-wall openings: sector s is in an opening when it is one of the OPENING_SECTORS
// sectors centred on angle 0.
bool openingSector(int s) {
  const int first = SECTORS - OPENING_SECTORS / 2;
  return ((s - first + SECTORS) % SECTORS) < OPENING_SECTORS;
}

}  // namespace

int main(int argc, char** argv) {
  const char* outputPath = argc > 1 ? argv[1] : "mug.obj";
  MeshBuilder mesh;

  int wallStart = 0;
  const std::vector<std::pair<double, double>> profile = bodyProfile(wallStart);
  const int rings = int(profile.size());

  // Vertices: a pole at each end of the profile, a ring of SECTORS points between.
  std::vector<std::vector<int>> ring(rings);
  for (int i = 0; i < rings; ++i) {
    if (i == 0 || i == rings - 1) {
      ring[i].assign(SECTORS, mesh.add({0.0, 0.0, profile[i].second}));
      continue;
    }
    for (int s = 0; s < SECTORS; ++s) {
      const double a = 2 * PI * s / SECTORS;
      ring[i].push_back(
          mesh.add({profile[i].first * std::cos(a), profile[i].first * std::sin(a), profile[i].second}));
    }
  }

  // The profile runs outward along the bottom, so (ring i, sector s), (ring i + 1,
  // sector s), (ring i + 1, sector s + 1), (ring i, sector s + 1) is clockwise seen
  // from outside; the quads below take them in the other order.
  auto inOpening = [&](int i, int s) {
    const int row = i - wallStart;
    if (!openingSector(s)) return false;
    return (row >= LOWER_OPENING_ROW && row < LOWER_OPENING_ROW + OPENING_ROWS) ||
           (row >= UPPER_OPENING_ROW && row < UPPER_OPENING_ROW + OPENING_ROWS);
  };
  for (int i = 0; i + 1 < rings; ++i) {
    for (int s = 0; s < SECTORS; ++s) {
      const int t = (s + 1) % SECTORS;
      if (inOpening(i, s)) continue;
      const int a = ring[i][s], b = ring[i + 1][s], c = ring[i + 1][t], d = ring[i][t];
      if (i == 0) {
        mesh.triangle(a, c, b);
      } else if (i + 1 == rings - 1) {
        mesh.triangle(a, d, b);
      } else {
        mesh.quad(a, d, c, b);
      }
    }
  }

  // The boundary of an opening as a loop of (vertex, u, v), u across (+y) and v up,
  // both from -1 to 1. It runs the way the wall's own edges run along the opening,
  // clockwise seen from outside; the tube's quads run it the other way round.
  struct Corner {
    int vertex;
    double u, v;
  };
  auto openingLoop = [&](int firstRow) {
    std::vector<Corner> loop;
    const int firstSector = SECTORS - OPENING_SECTORS / 2;
    auto at = [&](int du, int dv) {
      const int s = (firstSector + du) % SECTORS;
      const int i = wallStart + firstRow + dv;
      loop.push_back({ring[i][s], 2.0 * du / OPENING_SECTORS - 1.0, 2.0 * dv / OPENING_ROWS - 1.0});
    };
    for (int du = OPENING_SECTORS; du > 0; --du) at(du, 0);
    for (int dv = 0; dv < OPENING_ROWS; ++dv) at(0, dv);
    for (int du = 0; du < OPENING_SECTORS; ++du) at(du, OPENING_ROWS);
    for (int dv = OPENING_ROWS; dv > 0; --dv) at(OPENING_SECTORS, dv);
    return loop;
  };
  const std::vector<Corner> lower = openingLoop(LOWER_OPENING_ROW);
  const std::vector<Corner> upper = openingLoop(UPPER_OPENING_ROW);

  // The handle's path in the xz plane: out of the lower opening along +x, round a half
  // circle and back into the upper opening along -x.
  const double rowHeight = (HEIGHT - FILLET) / WALL_ROWS;
  const double zLower = FILLET + rowHeight * (LOWER_OPENING_ROW + OPENING_ROWS / 2.0);
  const double zUpper = FILLET + rowHeight * (UPPER_OPENING_ROW + OPENING_ROWS / 2.0);
  const double bend = (zUpper - zLower) / 2;
  const double halfWidth = RADIUS * std::sin(PI * OPENING_SECTORS / SECTORS);
  const double halfHeight = rowHeight * OPENING_ROWS / 2;
  struct Station {
    Point centre;
    double dx, dz;  // direction of travel
  };
  std::vector<Station> stations;
  for (int i = 1; i <= 3; ++i) stations.push_back({{RADIUS + HANDLE_REACH * i / 3.0, 0, zLower}, 1, 0});
  for (int i = 1; i < 18; ++i) {
    const double a = -PI / 2 + PI * i / 18.0;
    stations.push_back(
        {{RADIUS + HANDLE_REACH + bend * std::cos(a), 0, (zLower + zUpper) / 2 + bend * std::sin(a)},
         -std::sin(a),
         std::cos(a)});
  }
  for (int i = 0; i < 3; ++i) stations.push_back({{RADIUS + HANDLE_REACH * (3 - i) / 3.0, 0, zUpper}, -1, 0});

  // Each ring of the tube matches the lower opening corner for corner: across is +y,
  // up is the direction of travel turned a quarter in the xz plane. At the far end that
  // "up" points down, so the upper opening's corner (u, v) meets the ring's (u, -v).
  std::vector<std::vector<int>> tube;
  std::vector<int> first;
  for (const Corner& c : lower) first.push_back(c.vertex);
  tube.push_back(first);
  for (const Station& st : stations) {
    std::vector<int> r;
    for (const Corner& c : lower) {
      const double upX = -st.dz, upZ = st.dx;
      r.push_back(mesh.add(
          {st.centre.x + c.v * halfHeight * upX, c.u * halfWidth, st.centre.z + c.v * halfHeight * upZ}));
    }
    tube.push_back(r);
  }
  std::map<std::pair<long, long>, int> upperAt;
  for (const Corner& c : upper) upperAt[{std::lround(c.u * 1000), std::lround(c.v * 1000)}] = c.vertex;
  std::vector<int> last;
  for (const Corner& c : lower)
    last.push_back(upperAt.at({std::lround(c.u * 1000), std::lround(-c.v * 1000)}));
  tube.push_back(last);

  const int loopSize = int(lower.size());
  for (size_t k = 0; k + 1 < tube.size(); ++k) {
    for (int j = 0; j < loopSize; ++j) {
      const int n = (j + 1) % loopSize;
      mesh.quad(tube[k][j], tube[k + 1][j], tube[k + 1][n], tube[k][n]);
    }
  }

  // Closed and consistently wound: every directed edge once, and its reverse once.
  std::map<std::pair<int, int>, int> edges;
  for (size_t t = 0; t < mesh.triangles.size(); t += 3) {
    for (int e = 0; e < 3; ++e) ++edges[{mesh.triangles[t + e], mesh.triangles[t + (e + 1) % 3]}];
  }
  for (const auto& e : edges) {
    const auto reverse = edges.find({e.first.second, e.first.first});
    if (e.second != 1 || reverse == edges.end() || reverse->second != 1) {
      std::fprintf(stderr, "make_sample_mesh: edge %d-%d is not shared by exactly two triangles\n",
                   e.first.first, e.first.second);
      return 1;
    }
  }
  // Counter-clockwise seen from outside: the enclosed volume comes out positive.
  double volume = 0.0;
  for (size_t t = 0; t < mesh.triangles.size(); t += 3) {
    const Point& a = mesh.points[mesh.triangles[t]];
    const Point& b = mesh.points[mesh.triangles[t + 1]];
    const Point& c = mesh.points[mesh.triangles[t + 2]];
    volume +=
        (a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x)) / 6.0;
  }
  if (!(volume > 0.0)) {
    std::fprintf(stderr, "make_sample_mesh: the surface is wound inside out (volume %g)\n", volume);
    return 1;
  }

  std::FILE* out = std::fopen(outputPath, "w");
  if (out == nullptr) {
    std::perror(outputPath);
    return 1;
  }
  std::fprintf(out, "# A mug with a handle, in centimetres: %zu vertices, %zu triangles, volume %.1f cm^3.\n",
               mesh.points.size(), mesh.triangles.size() / 3, volume);
  std::fprintf(out, "# Made by examples/make_sample_mesh.cpp.\no mug\n");
  for (const Point& p : mesh.points) {
    // Six decimals are a hundredth of a micrometre here; -0 is printed as 0.
    std::fprintf(out, "v %.6f %.6f %.6f\n", p.x + 0.0 == 0.0 ? 0.0 : p.x, p.y + 0.0 == 0.0 ? 0.0 : p.y,
                 p.z + 0.0 == 0.0 ? 0.0 : p.z);
  }
  for (size_t t = 0; t < mesh.triangles.size(); t += 3) {
    std::fprintf(out, "f %d %d %d\n", mesh.triangles[t] + 1, mesh.triangles[t + 1] + 1,
                 mesh.triangles[t + 2] + 1);
  }
  if (std::fclose(out) != 0) {
    std::perror(outputPath);
    return 1;
  }
  std::printf("%s: %zu vertices, %zu triangles, volume %.1f\n", outputPath, mesh.points.size(),
              mesh.triangles.size() / 3, volume);
  return 0;
}

#pragma once
// The decompose-selection command: every selected node whose object converts to a
// triangle mesh is replaced, in one undo step per node, by one mesh node per convex
// hull of its mesh, with the four slider values as the decomposition's limits.

#include <cstdint>
#include <optional>
#include <vector>

#include "convexdecomposition.h"
#include "max.h"

// A triangle mesh as flat arrays, in the source object's own space.
struct IndexedMesh {
  IndexedMesh(uint32_t vertexCount, uint32_t triangleCount)
      : vertexCount(vertexCount),
        vertices(3 * static_cast<size_t>(vertexCount)),
        triangleCount(triangleCount),
        indices(3 * static_cast<size_t>(triangleCount)) {}

  uint32_t vertexCount;
  std::vector<float> vertices;  // vertexCount x, y, z triplets
  uint32_t triangleCount;
  std::vector<uint32_t> indices;  // triangleCount vertex index triplets
};

// The button's command.
void decomposeSelection();
// One node inside one undo step; nodes that do not convert to a mesh are left alone.
void decomposeNode(INode* node);
void decomposeNodeMesh(INode* node, int depth, float merge, float concavity, int vertexLimit);
// The mesh's vertices and faces; none for a mesh without vertices or without faces.
std::optional<IndexedMesh> extractIndexedMesh(Mesh& mesh);

// Receives the hulls of one node's mesh and builds a node for each.
class HullNodeBuilder : public cd::DecompositionListener {
 public:
  HullNodeBuilder(INode* sourceNode, int depth, float merge, float concavity, int vertexLimit);
  void run(const IndexedMesh& mesh);
  void deliverHull(const cd::DecomposedHull& hull) override;

 private:
  INode* sourceNode_;  // not owned
  int depth_;
  float merge_;
  float concavity_;
  int vertexLimit_;
};

// A new mesh node of mesh that takes the source node's place, look and settings.
INode* createHullNode(INode* sourceNode, const IndexedMesh& mesh);
void copyNodeProperties(INode* newNode, INode* sourceNode);

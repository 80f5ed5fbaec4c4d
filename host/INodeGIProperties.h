#pragma once
// Stand-in for a node's global-illumination property block: how the radiosity solver
// treats the node.

#include "max.h"

#define NODEGIPROPERTIES_INTERFACE Interface_ID(0x3e5d0f37, 0x37e5009c)

class INodeGIProperties : public BaseInterface {
 public:
  Interface_ID GetID() override { return NODEGIPROPERTIES_INTERFACE; }
  // Takes every property of source's block.
  virtual void CopyGIPropertiesFrom(const INodeGIProperties& source) = 0;
  virtual BOOL GetGIIsExcluded() const = 0;
  virtual void SetGIIsExcluded(BOOL onOff) = 0;
  virtual BOOL GetGIIsOccluder() const = 0;
  virtual void SetGIIsOccluder(BOOL onOff) = 0;
  virtual float GetGIMeshSize() const = 0;
  virtual void SetGIMeshSize(float size) = 0;
};

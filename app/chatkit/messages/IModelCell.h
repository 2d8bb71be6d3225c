#pragma once
// A table cell bound to one model. Cells that adopt it also give the class operations
// cellIdentifierWithModel(model) (reuse identifier) and cellHeightWithModel(model) (row
// height) as static members, and may take the model in their constructor. Main thread.
#include <memory>

template <class Model>
class IModelCell {
public:
    virtual ~IModelCell() = default;
    virtual std::shared_ptr<Model> model() const = 0;
    virtual void setModel(const std::shared_ptr<Model>& model) = 0;
};

/*
 * Keeps a list of image names, in the order added, that can be replaced whole or appended to, and
 * registers the class with its getter.
 */
#include "framework/interfaces/DataStructure/ImageData.hh"

#include "TClassTable.h"

namespace KORA {
namespace {
const TClassRegistration<ImageData> registration("KORA::ImageData", {
    TMethod::Of<&ImageData::GetImageNames>("GetImageNames"),
});
}

ImageData::ImageData() = default;
ImageData::ImageData(const ImageData& other) = default;
ImageData& ImageData::operator=(const ImageData& other) = default;
ImageData::~ImageData() = default;

// Returns a copy, so changing the result does not change the stored list.
std::vector<std::string> ImageData::GetImageNames() const { return _image_names; }
void ImageData::SetImageNames(const std::vector<std::string>& names) { _image_names = names; }
void ImageData::AddImageName(const std::string& name) { _image_names.push_back(name); }

}  // namespace KORA

#ifndef KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_IMAGEDATA_HH
#define KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_IMAGEDATA_HH

#include <string>
#include <vector>

namespace KORA {

/// The container of images made during a run: the names of the images.
class ImageData {
 public:
  /// No images.
  ImageData();
  /// A copy of the list.
  ImageData(const ImageData& other);
  ImageData& operator=(const ImageData& other);
  virtual ~ImageData();

  /// Names of the images, in order.
  std::vector<std::string> GetImageNames() const;
  void SetImageNames(const std::vector<std::string>& names);
  /// Appends one name.
  void AddImageName(const std::string& name);

 private:
  std::vector<std::string> _image_names;
};

}  // namespace KORA

#endif

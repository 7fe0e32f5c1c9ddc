// Whether a dataset's values are all stored. HDF5 reads its fill value (0 unless
// set) wherever storage is missing, without an error: a virtual dataset whose
// source file is gone, external raw storage shorter than the dataset, chunks
// never written. Read as magnitudes, those zeros are solved and may well be
// reported converged; so missing storage is refused, and storage never written
// is allowed with a warning (a file made but not yet filled is a plain mistake
// that the warning names).

#include "h5_support.hpp"
#include "text_input.hpp"

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

namespace velmora {

namespace {

[[noreturn]] void fail(const std::string& file, const std::string& what)
{
    throw input_error(file + ": " + what);
}

std::string directory_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// prefix with ${ORIGIN} (the problem file's directory) expanded, then /name.
std::string prefixed(std::string prefix, const std::string& origin, const std::string& name)
{
    const std::string tag = "${ORIGIN}";
    if (const std::size_t at = prefix.find(tag); at != std::string::npos)
        prefix.replace(at, tag.size(), origin);
    return prefix + "/" + name;
}

// Where HDF5 1.10 looks for a virtual dataset's source file, in its order: the
// name itself when absolute, the prefixes of HDF5_VDS_PREFIX, the directory of
// the file holding the dataset, the name as given (from the working directory),
// the directory of that file's real path. An absolute name that is not found
// is looked for by its last component.
std::vector<std::string> source_candidates(const std::string& file, const std::string& name)
{
    std::vector<std::string> c;
    std::string rel = name;
    if (!name.empty() && name[0] == '/') {
        c.push_back(name);
        rel = base_of(name);
    }
    const std::string origin = directory_of(file);
    if (const char* env = std::getenv("HDF5_VDS_PREFIX"); env && *env) {
        const std::string all = env;
        for (std::size_t from = 0; from <= all.size();) {
            const std::size_t colon = std::min(all.find(':', from), all.size());
            if (colon > from)
                c.push_back(prefixed(all.substr(from, colon - from), origin, rel));
            from = colon + 1;
        }
    }
    c.push_back(origin + "/" + rel);
    c.push_back(rel);
    if (char* real = realpath(file.c_str(), nullptr)) {
        c.push_back(directory_of(real) + "/" + rel);
        std::free(real);
    }
    return c;
}

// The file HDF5 reads an external storage segment from: relative names from
// HDF5_EXTFILE_PREFIX when set, else from the working directory.
std::string external_path(const std::string& file, const std::string& name)
{
    if (name.empty() || name[0] == '/')
        return name;
    if (const char* env = std::getenv("HDF5_EXTFILE_PREFIX"); env && *env)
        return prefixed(env, directory_of(file), name);
    return name;
}

hsize_t point_count(hid_t dset)
{
    H5Handle space(H5Dget_space(dset), H5Sclose);
    const hssize_t n = space ? H5Sget_simple_extent_npoints(space.id) : 0;
    return n > 0 ? static_cast<hsize_t>(n) : 0;
}

// Nested virtual datasets are followed this deep; deeper is refused, not trusted.
constexpr int virtual_depth_max = 8;

void check_storage(const std::string& file, hid_t dset, const std::string& what,
                   std::string& warning, int depth);

void check_virtual(const std::string& file, hid_t dset, hid_t dcpl, const std::string& what,
                   std::string& warning, int depth)
{
    if (depth >= virtual_depth_max)
        fail(file, what + ": virtual datasets nested more than " +
                       std::to_string(virtual_depth_max) + " deep");
    size_t count = 0;
    if (H5Pget_virtual_count(dcpl, &count) < 0)
        fail(file, what + ": cannot read its virtual mappings" + h5_reason());
    for (size_t k = 0; k < count; ++k) {
        std::vector<char> fname(4096), dname(4096);
        if (H5Pget_virtual_filename(dcpl, k, fname.data(), fname.size()) < 0 ||
            H5Pget_virtual_dsetname(dcpl, k, dname.data(), dname.size()) < 0)
            fail(file, what + ": cannot read its virtual mapping " + std::to_string(k) + h5_reason());
        const std::string src_file = fname.data(), src_name = dname.data();
        const std::string source = "source dataset " + src_name + " in " + src_file;
        // A mapping of the whole source ("all") keeps no extent of its own: the
        // source must then hold as many values as the virtual selection takes.
        // Otherwise its selection's bounds must lie inside the source.
        H5Handle src_space(H5Pget_virtual_srcspace(dcpl, k), H5Sclose);
        H5Handle v_space(H5Pget_virtual_vspace(dcpl, k), H5Sclose);
        if (!src_space || !v_space)
            fail(file, what + ": cannot read its virtual mapping " + std::to_string(k) + h5_reason());
        const hssize_t wanted = H5Sget_select_npoints(v_space.id);
        const bool whole = H5Sget_select_type(src_space.id) == H5S_SEL_ALL;
        const int rank = whole ? 0 : H5Sget_simple_extent_ndims(src_space.id);
        std::vector<hsize_t> lo(static_cast<std::size_t>(std::max(rank, 0))), hi(lo.size());
        if (wanted == 0)
            continue;
        if (wanted < 0 || rank < 0 ||
            (!whole && H5Sget_select_bounds(src_space.id, lo.data(), hi.data()) < 0))
            fail(file, what + ": virtual, its " + source +
                           " has a selection that cannot be checked (unlimited or printf-style "
                           "mappings are not read)");
        // "." is the file holding the virtual dataset itself.
        H5Handle src;
        if (src_file == ".") {
            H5Handle self(H5Iget_file_id(dset), H5Fclose);
            src = H5Handle(H5Dopen2(self.id, src_name.c_str(), H5P_DEFAULT), H5Dclose);
            if (!src)
                fail(file, what + ": virtual, its " + source + " is missing: HDF5 would read "
                               "its fill value in its place" + h5_reason());
        } else {
            H5Handle sf;
            std::string found;
            for (const std::string& c : source_candidates(file, src_file)) {
                sf = H5Handle(H5Fopen(c.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
                H5Eclear2(H5E_DEFAULT);
                if (sf) {
                    found = c;
                    break;
                }
            }
            if (!sf)
                fail(file, what + ": virtual, its source file " + src_file +
                               " is missing or not HDF5: HDF5 would read the dataset's fill value "
                               "in its place");
            src = H5Handle(H5Dopen2(sf.id, src_name.c_str(), H5P_DEFAULT), H5Dclose);
            if (!src)
                fail(file, what + ": virtual, its " + source + " (" + found +
                               ") is missing: HDF5 would read its fill value in its place" +
                               h5_reason());
        }
        H5Handle have(H5Dget_space(src.id), H5Sclose);
        std::vector<hsize_t> dims;
        if (!have || !extent_of(have.id, dims))
            fail(file, what + ": virtual, its " + source + " holds no values");
        if (whole && point_count(src.id) < static_cast<hsize_t>(wanted))
            fail(file, what + ": virtual, its " + source + " has shape " + shape_text(dims) +
                           ", too small for the " + std::to_string(wanted) +
                           " values it maps: HDF5 would read the fill value beyond it");
        if (!whole && dims.size() != lo.size())
            fail(file, what + ": virtual, its " + source + " does not have the selection's rank " +
                           std::to_string(lo.size()));
        for (std::size_t d = 0; !whole && d < dims.size(); ++d)
            if (hi[d] >= dims[d])
                fail(file, what + ": virtual, its " + source + " has shape " + shape_text(dims) +
                               ", too small for the selection it maps (up to index " +
                               std::to_string(hi[d]) + " in dimension " + std::to_string(d) +
                               "): HDF5 would read the fill value beyond it");
        check_storage(file, src.id, what + " (through its " + source + ")", warning, depth + 1);
    }
}

void check_external(const std::string& file, hid_t dset, hid_t dcpl, int count,
                    const std::string& what)
{
    H5Handle type(H5Dget_type(dset), H5Tclose);
    hsize_t need = point_count(dset) * (type ? H5Tget_size(type.id) : 0);
    for (int k = 0; k < count && need > 0; ++k) {
        std::vector<char> name(4096);
        off_t offset = 0;
        hsize_t size = 0;
        if (H5Pget_external(dcpl, static_cast<unsigned>(k), name.size(), name.data(), &offset,
                            &size) < 0)
            fail(file, what + ": cannot read its external storage" + h5_reason());
        const hsize_t part = std::min(need, size);
        const std::string path = external_path(file, name.data());
        struct stat sb {};
        if (stat(path.c_str(), &sb) != 0)
            fail(file, what + ": its external storage file " + path +
                           " is missing: HDF5 would read the fill value in its place");
        const auto have = sb.st_size > offset ? static_cast<hsize_t>(sb.st_size - offset) : 0;
        if (have < part)
            fail(file, what + ": its external storage file " + path + " holds " +
                           std::to_string(have) + " bytes from byte " + std::to_string(offset) +
                           ", the dataset needs " + std::to_string(part) +
                           " there: HDF5 would read the fill value for the rest");
        need -= part;
    }
    if (need > 0)
        fail(file, what + ": its external storage is " + std::to_string(need) +
                       " bytes short of the dataset");
}

void add_warning(std::string& warning, const std::string& line)
{
    if (!warning.empty())
        warning += '\n';
    warning += line;
}

void check_storage(const std::string& file, hid_t dset, const std::string& what,
                   std::string& warning, int depth)
{
    if (point_count(dset) == 0)
        return;
    H5Handle dcpl(H5Dget_create_plist(dset), H5Pclose);
    if (!dcpl)
        fail(file, what + ": cannot read how it is stored" + h5_reason());
    const H5D_layout_t layout = H5Pget_layout(dcpl.id);
    if (layout == H5D_VIRTUAL) {
        check_virtual(file, dset, dcpl.id, what, warning, depth);
        return;
    }
    if (const int ext = H5Pget_external_count(dcpl.id); ext > 0) {
        check_external(file, dset, dcpl.id, ext, what);
        return;
    }
    H5D_space_status_t status = H5D_SPACE_STATUS_ERROR;
    if (H5Dget_space_status(dset, &status) < 0)
        fail(file, what + ": cannot read whether it is stored" + h5_reason());
    if (status == H5D_SPACE_STATUS_NOT_ALLOCATED) {
        add_warning(warning, file + ": warning: " + what +
                                 " was never written: it holds only its fill value");
        return;
    }
    // Compressed and edge chunks report a part allocation too: count the chunks.
    if (layout != H5D_CHUNKED || status != H5D_SPACE_STATUS_PART_ALLOCATED)
        return;
    H5Handle space(H5Dget_space(dset), H5Sclose);
    std::vector<hsize_t> dims, chunk;
    if (!space || !extent_of(space.id, dims))
        return;
    chunk.resize(dims.size());
    hsize_t chunks = 0, expected = 1;
    if (H5Pget_chunk(dcpl.id, static_cast<int>(chunk.size()), chunk.data()) !=
            static_cast<int>(chunk.size()) ||
        H5Dget_num_chunks(dset, space.id, &chunks) < 0)
        return;
    for (std::size_t d = 0; d < dims.size(); ++d)
        expected *= chunk[d] > 0 ? (dims[d] + chunk[d] - 1) / chunk[d] : 1;
    if (chunks < expected)
        add_warning(warning, file + ": warning: " + what + ": " +
                                 std::to_string(expected - chunks) + " of its " +
                                 std::to_string(expected) +
                                 " chunks were never written: they hold its fill value");
}

}  // namespace

void check_h5_storage(const std::string& file, hid_t dset, const std::string& what,
                      std::string& warning)
{
    check_storage(file, dset, what, warning, 0);
}

}  // namespace velmora

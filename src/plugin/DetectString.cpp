/*
 * Provides the detect string handed to the host: the MULTIMEDIA condition joined by & to a chain
 * of extension tests separated by |, which lists the file types the viewer is offered.
 */
#include "DetectString.h"

namespace plugin {

const char kDetectString[] =
    "MULTIMEDIA & ext=\"BMP\"|ext=\"JPG\"|ext=\"JPE\"|ext=\"JPEG\"|ext=\"JP2\"|ext=\"J2K\"|ext=\"PNG\"|"
    "ext=\"GIF\"|ext=\"TIF\"|ext=\"TIFF\"|ext=\"PSD\"|ext=\"TGA\"|ext=\"PCX\"|ext=\"PCD\"|ext=\"WMP\"|"
    "ext=\"WMF\"|ext=\"EMF\"|ext=\"AAI\"|ext=\"JXR\"|ext=\"WDP\"|ext=\"DICOM\"|ext=\"DCM\"|ext=\"WEBP\"|"
    "ext=\"PBM\"|ext=\"PPM\"|ext=\"HEIC\"|ext=\"DNG\"|ext=\"RAW\"|ext=\"CRW\"|ext=\"CR2\"|ext=\"NEF\"|"
    "ext=\"ORF\"|ext=\"ARW\"|ext=\"DCR\"|ext=\"MRW\"|ext=\"NRW\"|ext=\"PEF\"|ext=\"RAF\"|ext=\"SRF\"|"
    "ext=\"X3F\"|ext=\"MEF\"|ext=\"SRW\"|ext=\"3FR\"|ext=\"MDC\"|ext=\"RW2\"|ext=\"ERF\"|ext=\"MOS\"|"
    "ext=\"KDC\"|ext=\"SR2\"|ext=\"CR3\"";

} // namespace plugin

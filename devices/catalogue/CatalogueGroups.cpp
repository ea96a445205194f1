// The delivered device catalogue: one JSON text per device group, assembled from
// its member literals at start-up. Each member maps a model key ("name" or
// "name|alias|...") to its record; "$VID" in a member stands for the maker's USB
// vendor id and is filled in from CKQTDeviceList::kMakerUsbVendorId.

#include "devices/catalogue/CKQTDeviceList.h"

#include <cstddef>

namespace {

// Label printers. 11 desktop, 12 label-emulation models (identity and width only),
// 13 industrial, 14 RFID encoders. Variants of a model and resellers' versions of
// it mostly share its product id; the short key of an aliased model is listed again
// on its own for older settings files.
const char* const kLabelMembers[] = {
    R"("DWK-PA210|DWK-PA210E":{"vendor":"QUENTAR","vid":"$VID","pid":"1a01","detail_type":11,"dpi":203,"inch":2,"width_max":432,"unicode":0,"length_max":25400,"speed_min":0,"speed_max":5,"auto_cutter":0,"rfid":0})",
    R"("DWK-PA220|DWK-PA220E":{"vendor":"QUENTAR","vid":"$VID","pid":"1a02","detail_type":11,"dpi":203,"inch":2,"width_max":432,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":6,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA223":{"vendor":"QUENTAR","vid":"$VID","pid":"1a03","detail_type":11,"dpi":300,"inch":2,"width_max":600,"unicode":0,"length_max":17000,"speed_min":2,"speed_max":5,"auto_cutter":0,"rfid":0})",
    R"("DWK-PA310|DWK-PA310E":{"vendor":"QUENTAR","vid":"$VID","pid":"1a04","detail_type":11,"dpi":203,"inch":3,"width_max":576,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":6,"auto_cutter":0,"rfid":0})",
    R"("DWK-PA320|DWK-PA320E":{"vendor":"QUENTAR","vid":"$VID","pid":"1a05","detail_type":11,"dpi":203,"inch":3,"width_max":640,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":6,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA323":{"vendor":"QUENTAR","vid":"$VID","pid":"1a06","detail_type":11,"dpi":300,"inch":3,"width_max":896,"unicode":0,"length_max":17000,"speed_min":2,"speed_max":5,"auto_cutter":1,"rfid":0})",
    R"("BLX-320":{"vendor":"BRAVIK","vid":"$VID","pid":"1a05","detail_type":11,"dpi":203,"inch":3,"width_max":640,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":6,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA410|DWK-PA410E|DWK-PA410W":{"vendor":"QUENTAR","vid":"$VID","pid":"1a10","detail_type":11,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":6,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA420|DWK-PA420E":{"vendor":"QUENTAR","vid":"$VID","pid":"1a11","detail_type":11,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":8,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA423|DWK-PA423E":{"vendor":"QUENTAR","vid":"$VID","pid":"1a12","detail_type":11,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":17000,"speed_min":2,"speed_max":6,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA420T":{"vendor":"QUENTAR","vid":"$VID","pid":"1a11","detail_type":11,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":8,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA423T":{"vendor":"QUENTAR","vid":"$VID","pid":"1a12","detail_type":11,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":17000,"speed_min":2,"speed_max":6,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA430|DWK-PA430E":{"vendor":"QUENTAR","vid":"$VID","pid":"1a13","detail_type":11,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":8,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA433|DWK-PA433E":{"vendor":"QUENTAR","vid":"$VID","pid":"1a14","detail_type":11,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":17000,"speed_min":2,"speed_max":6,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA410":{"vendor":"QUENTAR","vid":"$VID","pid":"1a10","detail_type":11,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":6,"auto_cutter":1,"rfid":0})",
    R"("BLX-420|BLX-420E":{"vendor":"BRAVIK","vid":"$VID","pid":"1a11","detail_type":11,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":8,"auto_cutter":1,"rfid":0})",
    R"("CRL-LD4":{"vendor":"CORELLO","vid":"$VID","pid":"1a13","detail_type":11,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":8,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA440|DWK-PA440E":{"vendor":"QUENTAR","vid":"$VID","pid":"1a15","detail_type":11,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":10,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA443|DWK-PA443E":{"vendor":"QUENTAR","vid":"$VID","pid":"1a16","detail_type":11,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":8,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA446":{"vendor":"QUENTAR","vid":"$VID","pid":"1a17","detail_type":11,"dpi":600,"inch":4,"width_max":2496,"unicode":0,"length_max":2600,"speed_min":1,"speed_max":3,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA730|DWK-PA730E":{"vendor":"QUENTAR","vid":"$VID","pid":"1a20","detail_type":11,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":8,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA731|DWK-PA731E":{"vendor":"QUENTAR","vid":"$VID","pid":"1a21","detail_type":11,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":6,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA735":{"vendor":"QUENTAR","vid":"$VID","pid":"1a22","detail_type":11,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":10,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA736|DWK-PA736E":{"vendor":"QUENTAR","vid":"$VID","pid":"1a23","detail_type":11,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":8,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA730F":{"vendor":"QUENTAR","vid":"$VID","pid":"1a24","detail_type":14,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":8,"auto_cutter":1,"rfid":1,"rfid_writing_power_def":15,"rfid_writing_power_min":0,"rfid_writing_power_max":30,"rfid_trans_pos_def":0,"rfid_trans_pos_min":-300,"rfid_trans_pos_max":8000,"rfid_num_of_retry_def":3,"rfid_num_of_retry_min":0,"rfid_num_of_retry_max":10,"rfid_num_of_label_def":2,"rfid_num_of_label_min":0,"rfid_num_of_label_max":5})",
    R"("DWK-PA731F":{"vendor":"QUENTAR","vid":"$VID","pid":"1a25","detail_type":14,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":6,"auto_cutter":1,"rfid":1,"rfid_writing_power_def":15,"rfid_writing_power_min":0,"rfid_writing_power_max":30,"rfid_trans_pos_def":0,"rfid_trans_pos_min":-300,"rfid_trans_pos_max":8000,"rfid_num_of_retry_def":3,"rfid_num_of_retry_min":0,"rfid_num_of_retry_max":10,"rfid_num_of_label_def":2,"rfid_num_of_label_min":0,"rfid_num_of_label_max":5})",
    R"("DWK-PA735F":{"vendor":"QUENTAR","vid":"$VID","pid":"1a26","detail_type":14,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":10,"auto_cutter":1,"rfid":1,"rfid_writing_power_def":15,"rfid_writing_power_min":0,"rfid_writing_power_max":30,"rfid_trans_pos_def":0,"rfid_trans_pos_min":-450,"rfid_trans_pos_max":12000,"rfid_num_of_retry_def":3,"rfid_num_of_retry_min":0,"rfid_num_of_retry_max":10,"rfid_num_of_label_def":2,"rfid_num_of_label_min":0,"rfid_num_of_label_max":5})",
    R"("DWK-PA736F":{"vendor":"QUENTAR","vid":"$VID","pid":"1a27","detail_type":14,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":8,"auto_cutter":1,"rfid":1,"rfid_writing_power_def":15,"rfid_writing_power_min":0,"rfid_writing_power_max":30,"rfid_trans_pos_def":0,"rfid_trans_pos_min":-450,"rfid_trans_pos_max":12000,"rfid_num_of_retry_def":3,"rfid_num_of_retry_min":0,"rfid_num_of_retry_max":10,"rfid_num_of_label_def":2,"rfid_num_of_label_min":0,"rfid_num_of_label_max":5})",
    R"("DWK-PA736FT":{"vendor":"QUENTAR","vid":"$VID","pid":"1a27","detail_type":14,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":8,"auto_cutter":1,"rfid":1})",
    R"("DWK-PA737F":{"vendor":"QUENTAR","vid":"$VID","pid":"1a28","detail_type":14,"dpi":600,"inch":4,"width_max":2496,"unicode":0,"length_max":2600,"speed_min":1,"speed_max":3,"auto_cutter":1,"rfid":1,"rfid_writing_power_def":12,"rfid_writing_power_min":0,"rfid_writing_power_max":30,"rfid_trans_pos_def":0,"rfid_trans_pos_min":-300,"rfid_trans_pos_max":8000,"rfid_num_of_retry_def":3,"rfid_num_of_retry_min":0,"rfid_num_of_retry_max":10,"rfid_num_of_label_def":2,"rfid_num_of_label_min":0,"rfid_num_of_label_max":5})",
    R"("DWK-PA738F":{"vendor":"QUENTAR","vid":"$VID","pid":"1a29","detail_type":14,"dpi":203,"inch":6,"width_max":1216,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":8,"auto_cutter":1,"rfid":1,"rfid_writing_power_def":12,"rfid_writing_power_min":0,"rfid_writing_power_max":30,"rfid_trans_pos_def":0,"rfid_trans_pos_min":-450,"rfid_trans_pos_max":12000,"rfid_num_of_retry_def":3,"rfid_num_of_retry_min":0,"rfid_num_of_retry_max":10,"rfid_num_of_label_def":2,"rfid_num_of_label_min":0,"rfid_num_of_label_max":5})",
    R"("DWK-PA731":{"vendor":"QUENTAR","vid":"$VID","pid":"1a21","detail_type":11,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":6,"auto_cutter":1,"rfid":0})",
    R"("PG7-24u|PG7-24uE":{"vendor":"QUENTAR","vid":"$VID","pid":"1a30","detail_type":11,"dpi":203,"inch":2,"width_max":432,"unicode":0,"length_max":25400,"speed_min":0,"speed_max":5,"auto_cutter":0,"rfid":0})",
    R"("PG7-26u|PG7-26uE":{"vendor":"QUENTAR","vid":"$VID","pid":"1a31","detail_type":11,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":6,"auto_cutter":1,"rfid":0})",
    R"("PG7-28u":{"vendor":"QUENTAR","vid":"$VID","pid":"1a32","detail_type":11,"dpi":300,"inch":3,"width_max":896,"unicode":0,"length_max":17000,"speed_min":2,"speed_max":5,"auto_cutter":1,"rfid":0})",
    R"("PG7-29u|PG7-29uE":{"vendor":"QUENTAR","vid":"$VID","pid":"1a33","detail_type":11,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":17000,"speed_min":2,"speed_max":6,"auto_cutter":1,"rfid":0})",
    R"("PG7-24uF":{"vendor":"QUENTAR","vid":"$VID","pid":"1a34","detail_type":14,"dpi":203,"inch":2,"width_max":432,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":5,"auto_cutter":1,"rfid":1,"rfid_writing_power_def":12,"rfid_writing_power_min":0,"rfid_writing_power_max":30,"rfid_trans_pos_def":0,"rfid_trans_pos_min":-300,"rfid_trans_pos_max":8000,"rfid_label_retry_def":3,"rfid_label_retry_min":0,"rfid_label_retry_max":10,"rfid_label_count_def":2,"rfid_label_count_min":0,"rfid_label_count_max":5})",
    R"("PG7-26uF":{"vendor":"QUENTAR","vid":"$VID","pid":"1a35","detail_type":14,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":6,"auto_cutter":1,"rfid":1,"rfid_writing_power_def":15,"rfid_writing_power_min":0,"rfid_writing_power_max":30,"rfid_trans_pos_def":0,"rfid_trans_pos_min":-300,"rfid_trans_pos_max":8000,"rfid_label_retry_def":3,"rfid_label_retry_min":0,"rfid_label_retry_max":10,"rfid_label_count_def":2,"rfid_label_count_min":0,"rfid_label_count_max":5})",
    R"("PG7-27uF":{"vendor":"QUENTAR","vid":"$VID","pid":"1a36","detail_type":14,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":6,"auto_cutter":1,"rfid":1,"rfid_writing_power_def":15,"rfid_writing_power_min":0,"rfid_writing_power_max":30,"rfid_trans_pos_def":0,"rfid_trans_pos_min":-300,"rfid_trans_pos_max":9000,"rfid_label_retry_def":3,"rfid_label_retry_min":0,"rfid_label_retry_max":10,"rfid_label_count_def":2,"rfid_label_count_min":0,"rfid_label_count_max":5})",
    R"("PG7-28uF":{"vendor":"QUENTAR","vid":"$VID","pid":"1a37","detail_type":14,"dpi":300,"inch":3,"width_max":896,"unicode":0,"length_max":17000,"speed_min":2,"speed_max":5,"auto_cutter":1,"rfid":1,"rfid_writing_power_def":12,"rfid_writing_power_min":0,"rfid_writing_power_max":30,"rfid_trans_pos_def":0,"rfid_trans_pos_min":-450,"rfid_trans_pos_max":12000,"rfid_label_retry_def":3,"rfid_label_retry_min":0,"rfid_label_retry_max":10,"rfid_label_count_def":2,"rfid_label_count_min":0,"rfid_label_count_max":5})",
    R"("PG7-29uF":{"vendor":"QUENTAR","vid":"$VID","pid":"1a38","detail_type":14,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":17000,"speed_min":2,"speed_max":6,"auto_cutter":1,"rfid":1,"rfid_writing_power_def":15,"rfid_writing_power_min":0,"rfid_writing_power_max":30,"rfid_trans_pos_def":0,"rfid_trans_pos_min":-450,"rfid_trans_pos_max":12000,"rfid_label_retry_def":3,"rfid_label_retry_min":0,"rfid_label_retry_max":10,"rfid_label_count_def":2,"rfid_label_count_min":0,"rfid_label_count_max":5})",
    R"("PG7-29uFT":{"vendor":"QUENTAR","vid":"$VID","pid":"1a38","detail_type":14,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":17000,"speed_min":2,"speed_max":6,"auto_cutter":1,"rfid":1})",
    R"("PG7-26uT":{"vendor":"QUENTAR","vid":"$VID","pid":"1a31","detail_type":11,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":6,"auto_cutter":1,"rfid":1})",
    R"("CRL-LR6":{"vendor":"CORELLO","vid":"$VID","pid":"1a31","detail_type":11,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":6,"auto_cutter":1,"rfid":1})",
    R"("DWK-PA450|DWK-PA450E":{"vendor":"QUENTAR","vid":"$VID","pid":"1a40","detail_type":11,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":10,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA453|DWK-PA453E":{"vendor":"QUENTAR","vid":"$VID","pid":"1a41","detail_type":11,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":8,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA456|DWK-PA456E":{"vendor":"QUENTAR","vid":"$VID","pid":"1a42","detail_type":11,"dpi":600,"inch":4,"width_max":2496,"unicode":0,"length_max":2600,"speed_min":1,"speed_max":2,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA460":{"vendor":"QUENTAR","vid":"$VID","pid":"1a43","detail_type":11,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":10,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA463":{"vendor":"QUENTAR","vid":"$VID","pid":"1a44","detail_type":11,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":8,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA450":{"vendor":"QUENTAR","vid":"$VID","pid":"1a40","detail_type":11,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":10,"auto_cutter":1,"rfid":0})",
    R"("DMS-T450|DMS-T450E":{"vendor":"DAMSTEN","vid":"$VID","pid":"1a40","detail_type":11,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":10,"auto_cutter":1,"rfid":0})",
    R"("DMS-T453":{"vendor":"DAMSTEN","vid":"$VID","pid":"1a41","detail_type":11,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":8,"auto_cutter":1,"rfid":0})",
    R"("ELV-L40":{"vendor":"ELVARO","vid":"$VID","pid":"1a43","detail_type":11,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":10,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA470|DWK-PA470E":{"vendor":"QUENTAR","vid":"$VID","pid":"1a45","detail_type":11,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":12,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA473|DWK-PA473E":{"vendor":"QUENTAR","vid":"$VID","pid":"1a46","detail_type":11,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":8,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA470N":{"vendor":"QUENTAR","vid":"$VID","pid":"1a47","detail_type":11,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":12,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA473N":{"vendor":"QUENTAR","vid":"$VID","pid":"1a48","detail_type":11,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":8,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA480":{"vendor":"QUENTAR","vid":"$VID","pid":"1a49","detail_type":11,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":12,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA483":{"vendor":"QUENTAR","vid":"$VID","pid":"1a4a","detail_type":11,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":8,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA486":{"vendor":"QUENTAR","vid":"$VID","pid":"1a4b","detail_type":11,"dpi":600,"inch":4,"width_max":2496,"unicode":0,"length_max":2600,"speed_min":1,"speed_max":3,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA490|DWK-PA490E":{"vendor":"QUENTAR","vid":"$VID","pid":"1a4c","detail_type":11,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":12,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA493|DWK-PA493E":{"vendor":"QUENTAR","vid":"$VID","pid":"1a4d","detail_type":11,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":8,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA490W":{"vendor":"QUENTAR","vid":"$VID","pid":"1a4c","detail_type":11,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":12,"auto_cutter":1,"rfid":0})",
    R"("DWK-PA493W":{"vendor":"QUENTAR","vid":"$VID","pid":"1a4d","detail_type":11,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":8,"auto_cutter":1,"rfid":0})",
    R"("ELV-L43":{"vendor":"ELVARO","vid":"$VID","pid":"1a4d","detail_type":11,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":25400,"speed_min":2,"speed_max":8,"auto_cutter":1,"rfid":0})",
    R"("DWK-PE400":{"vendor":"QUENTAR","vid":"$VID","pid":"1a50","detail_type":12,"dpi":203,"inch":4,"width_max":832,"unicode":0})",
    R"("DWK-PE403":{"vendor":"QUENTAR","vid":"$VID","pid":"1a51","detail_type":12,"dpi":300,"inch":4,"width_max":1248,"unicode":0})",
    R"("JF2-81S|JF2-81SE":{"vendor":"QUENTAR","vid":"$VID","pid":"1a60","detail_type":13,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":12,"auto_cutter":1,"rfid":0})",
    R"("JF2-85S|JF2-85SE":{"vendor":"QUENTAR","vid":"$VID","pid":"1a61","detail_type":13,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":10,"auto_cutter":1,"rfid":0})",
    R"("JF2-89S|JF2-89SE":{"vendor":"QUENTAR","vid":"$VID","pid":"1a62","detail_type":13,"dpi":600,"inch":4,"width_max":2496,"unicode":0,"length_max":12000,"speed_min":1,"speed_max":6,"auto_cutter":1,"rfid":0})",
    R"("JF2-61S|JF2-61SE":{"vendor":"QUENTAR","vid":"$VID","pid":"1a63","detail_type":13,"dpi":203,"inch":6,"width_max":1216,"unicode":0,"length_max":32000,"speed_min":3,"speed_max":14,"auto_cutter":1,"rfid":0})",
    R"("JF2-65S|JF2-65SE":{"vendor":"QUENTAR","vid":"$VID","pid":"1a64","detail_type":13,"dpi":300,"inch":6,"width_max":1800,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":10,"auto_cutter":1,"rfid":0})",
    R"("JF2-81T":{"vendor":"QUENTAR","vid":"$VID","pid":"1a65","detail_type":13,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":32000,"speed_min":3,"speed_max":14,"auto_cutter":1,"rfid":1})",
    R"("JF2-85T":{"vendor":"QUENTAR","vid":"$VID","pid":"1a66","detail_type":13,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":12,"auto_cutter":1,"rfid":1})",
    R"("JF2-89T":{"vendor":"QUENTAR","vid":"$VID","pid":"1a67","detail_type":13,"dpi":600,"inch":4,"width_max":2496,"unicode":0,"length_max":12000,"speed_min":1,"speed_max":6,"auto_cutter":1,"rfid":1})",
    R"("JF2-61T":{"vendor":"QUENTAR","vid":"$VID","pid":"1a68","detail_type":13,"dpi":203,"inch":6,"width_max":1216,"unicode":0,"length_max":32000,"speed_min":3,"speed_max":14,"auto_cutter":1,"rfid":1})",
    R"("JF2-81SR":{"vendor":"QUENTAR","vid":"$VID","pid":"1a60","detail_type":13,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":12,"auto_cutter":1,"rfid":0})",
    R"("ELV-X81":{"vendor":"ELVARO","vid":"$VID","pid":"1a60","detail_type":13,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":12,"auto_cutter":1,"rfid":0})",
    R"("JF2-81SF":{"vendor":"QUENTAR","vid":"$VID","pid":"1a70","detail_type":14,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":12,"auto_cutter":1,"rfid":1,"rfid_writing_power_def":15,"rfid_writing_power_min":0,"rfid_writing_power_max":30,"rfid_trans_pos_def":0,"rfid_trans_pos_min":-300,"rfid_trans_pos_max":32000,"rfid_num_of_retry_def":3,"rfid_num_of_retry_min":0,"rfid_num_of_retry_max":10,"rfid_num_of_label_def":2,"rfid_num_of_label_min":0,"rfid_num_of_label_max":5})",
    R"("JF2-85SF":{"vendor":"QUENTAR","vid":"$VID","pid":"1a71","detail_type":14,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":10,"auto_cutter":1,"rfid":1,"rfid_writing_power_def":15,"rfid_writing_power_min":0,"rfid_writing_power_max":30,"rfid_trans_pos_def":0,"rfid_trans_pos_min":-450,"rfid_trans_pos_max":30000,"rfid_num_of_retry_def":3,"rfid_num_of_retry_min":0,"rfid_num_of_retry_max":10,"rfid_num_of_label_def":2,"rfid_num_of_label_min":0,"rfid_num_of_label_max":5})",
    R"("JF2-89SF":{"vendor":"QUENTAR","vid":"$VID","pid":"1a72","detail_type":14,"dpi":600,"inch":4,"width_max":2496,"unicode":0,"length_max":12000,"speed_min":1,"speed_max":6,"auto_cutter":1,"rfid":1,"rfid_writing_power_def":12,"rfid_writing_power_min":0,"rfid_writing_power_max":30,"rfid_trans_pos_def":0,"rfid_trans_pos_min":-900,"rfid_trans_pos_max":24000,"rfid_num_of_retry_def":3,"rfid_num_of_retry_min":0,"rfid_num_of_retry_max":10,"rfid_num_of_label_def":2,"rfid_num_of_label_min":0,"rfid_num_of_label_max":5})",
    R"("JF2-61SF":{"vendor":"QUENTAR","vid":"$VID","pid":"1a73","detail_type":14,"dpi":203,"inch":6,"width_max":1216,"unicode":0,"length_max":32000,"speed_min":3,"speed_max":14,"auto_cutter":1,"rfid":1,"rfid_writing_power_def":15,"rfid_writing_power_min":0,"rfid_writing_power_max":30,"rfid_trans_pos_def":0,"rfid_trans_pos_min":-300,"rfid_trans_pos_max":32000,"rfid_num_of_retry_def":3,"rfid_num_of_retry_min":0,"rfid_num_of_retry_max":10,"rfid_num_of_label_def":2,"rfid_num_of_label_min":0,"rfid_num_of_label_max":5})",
    R"("JF2-65SF":{"vendor":"QUENTAR","vid":"$VID","pid":"1a74","detail_type":14,"dpi":300,"inch":6,"width_max":1800,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":10,"auto_cutter":1,"rfid":1,"rfid_writing_power_def":15,"rfid_writing_power_min":0,"rfid_writing_power_max":30,"rfid_trans_pos_def":0,"rfid_trans_pos_min":-450,"rfid_trans_pos_max":30000,"rfid_label_retry_def":3,"rfid_label_retry_min":0,"rfid_label_retry_max":10,"rfid_label_count_def":2,"rfid_label_count_min":0,"rfid_label_count_max":5})",
    R"("JF2-83SF":{"vendor":"QUENTAR","vid":"$VID","pid":"1a75","detail_type":14,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":12,"auto_cutter":1,"rfid":1,"rfid_writing_power_def":15,"rfid_writing_power_min":0,"rfid_writing_power_max":30,"rfid_trans_pos_def":0,"rfid_trans_pos_min":-300,"rfid_trans_pos_max":16000,"rfid_label_retry_def":3,"rfid_label_retry_min":0,"rfid_label_retry_max":10,"rfid_label_count_def":2,"rfid_label_count_min":0,"rfid_label_count_max":5})",
    R"("JF2-87SF":{"vendor":"QUENTAR","vid":"$VID","pid":"1a76","detail_type":14,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":10,"auto_cutter":1,"rfid":1,"rfid_writing_power_def":12,"rfid_writing_power_min":0,"rfid_writing_power_max":30,"rfid_trans_pos_def":0,"rfid_trans_pos_min":-450,"rfid_trans_pos_max":20000,"rfid_label_retry_def":3,"rfid_label_retry_min":0,"rfid_label_retry_max":10,"rfid_label_count_def":2,"rfid_label_count_min":0,"rfid_label_count_max":5})",
    R"("JF2-81TF":{"vendor":"QUENTAR","vid":"$VID","pid":"1a77","detail_type":14,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":32000,"speed_min":3,"speed_max":14,"auto_cutter":1,"rfid":1,"rfid_writing_power_def":15,"rfid_writing_power_min":0,"rfid_writing_power_max":30,"rfid_trans_pos_def":0,"rfid_trans_pos_min":-900,"rfid_trans_pos_max":24000,"rfid_label_retry_def":3,"rfid_label_retry_min":0,"rfid_label_retry_max":10,"rfid_label_count_def":2,"rfid_label_count_min":0,"rfid_label_count_max":5})",
    R"("JF2-85TF":{"vendor":"QUENTAR","vid":"$VID","pid":"1a78","detail_type":14,"dpi":300,"inch":4,"width_max":1248,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":12,"auto_cutter":1,"rfid":1,"rfid_writing_power_def":15,"rfid_writing_power_min":0,"rfid_writing_power_max":30,"rfid_trans_pos_def":0,"rfid_trans_pos_min":-900,"rfid_trans_pos_max":24000,"rfid_label_retry_def":3,"rfid_label_retry_min":0,"rfid_label_retry_max":10,"rfid_label_count_def":2,"rfid_label_count_min":0,"rfid_label_count_max":5})",
    R"("JF2-89TF":{"vendor":"QUENTAR","vid":"$VID","pid":"1a79","detail_type":14,"dpi":600,"inch":4,"width_max":2496,"unicode":0,"length_max":12000,"speed_min":1,"speed_max":6,"auto_cutter":1,"rfid":1,"rfid_writing_power_def":12,"rfid_writing_power_min":0,"rfid_writing_power_max":30,"rfid_trans_pos_def":0,"rfid_trans_pos_min":-900,"rfid_trans_pos_max":24000,"rfid_label_retry_def":3,"rfid_label_retry_min":0,"rfid_label_retry_max":10,"rfid_label_count_def":2,"rfid_label_count_min":0,"rfid_label_count_max":5})",
    R"("JF2-69SF":{"vendor":"QUENTAR","vid":"$VID","pid":"1a7a","detail_type":14,"dpi":300,"inch":6,"width_max":1800,"unicode":0,"length_max":8000,"speed_min":1,"speed_max":4,"auto_cutter":1,"rfid":1,"rfid_writing_power_def":12,"rfid_writing_power_min":0,"rfid_writing_power_max":30,"rfid_trans_pos_def":0,"rfid_trans_pos_min":-900,"rfid_trans_pos_max":24000,"rfid_label_retry_def":3,"rfid_label_retry_min":0,"rfid_label_retry_max":10,"rfid_label_count_def":2,"rfid_label_count_min":0,"rfid_label_count_max":5})",
    R"("BLX-430":{"vendor":"BRAVIK","vid":"$VID","pid":"1a13","detail_type":11,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":8,"auto_cutter":1,"rfid":0})",
    R"("CRL-LD5":{"vendor":"CORELLO","vid":"$VID","pid":"1a40","detail_type":11,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":32000,"speed_min":2,"speed_max":10,"auto_cutter":1,"rfid":0})",
    R"("DMS-T446":{"vendor":"DAMSTEN","vid":"$VID","pid":"1a17","detail_type":11,"dpi":600,"inch":4,"width_max":2496,"unicode":0,"length_max":2600,"speed_min":1,"speed_max":3,"auto_cutter":1,"rfid":0})",
};

// Mobile label printers: 70 direct thermal, 71 linerless.
const char* const kLabelMobileMembers[] = {
    R"("VKM-L200|VKM-L200i":{"vendor":"QUENTAR","vid":"$VID","pid":"1b01","detail_type":70,"dpi":203,"inch":2,"width_max":432,"unicode":0,"length_max":8000,"speed_min":0,"speed_max":4,"auto_cutter":0,"rfid":0})",
    R"("VKM-L210":{"vendor":"QUENTAR","vid":"$VID","pid":"1b02","detail_type":70,"dpi":203,"inch":2,"width_max":432,"unicode":0,"length_max":8000,"speed_min":0,"speed_max":4,"auto_cutter":0,"rfid":0})",
    R"("VKM-L300|VKM-L300i":{"vendor":"QUENTAR","vid":"$VID","pid":"1b03","detail_type":70,"dpi":203,"inch":3,"width_max":576,"unicode":0,"length_max":8000,"speed_min":0,"speed_max":4,"auto_cutter":0,"rfid":0})",
    R"("VKM-L310":{"vendor":"QUENTAR","vid":"$VID","pid":"1b04","detail_type":70,"dpi":203,"inch":3,"width_max":576,"unicode":0,"length_max":8000,"speed_min":0,"speed_max":5,"auto_cutter":0,"rfid":0})",
    R"("VKM-L400|VKM-L400i":{"vendor":"QUENTAR","vid":"$VID","pid":"1b05","detail_type":70,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":8000,"speed_min":0,"speed_max":3,"auto_cutter":0,"rfid":0})",
    R"("VKM-L410":{"vendor":"QUENTAR","vid":"$VID","pid":"1b06","detail_type":70,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":8000,"speed_min":0,"speed_max":4,"auto_cutter":0,"rfid":0})",
    R"("VKM-L220R":{"vendor":"QUENTAR","vid":"$VID","pid":"1b07","detail_type":71,"dpi":203,"inch":2,"width_max":432,"unicode":0,"length_max":8000,"speed_min":0,"speed_max":5,"auto_cutter":0,"rfid":0})",
    R"("VKM-L320R":{"vendor":"QUENTAR","vid":"$VID","pid":"1b08","detail_type":71,"dpi":203,"inch":3,"width_max":576,"unicode":0,"length_max":8000,"speed_min":0,"speed_max":5,"auto_cutter":0,"rfid":0})",
    R"("VKM-L420R":{"vendor":"QUENTAR","vid":"$VID","pid":"1b09","detail_type":71,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":8000,"speed_min":0,"speed_max":4,"auto_cutter":0,"rfid":0})",
    R"("BLX-M200":{"vendor":"BRAVIK","vid":"$VID","pid":"1b0a","detail_type":70,"dpi":203,"inch":2,"width_max":432,"unicode":0,"length_max":8000,"speed_min":0,"speed_max":4,"auto_cutter":0,"rfid":0})",
    R"("BLX-M300":{"vendor":"BRAVIK","vid":"$VID","pid":"1b0b","detail_type":70,"dpi":203,"inch":3,"width_max":576,"unicode":0,"length_max":8000,"speed_min":0,"speed_max":4,"auto_cutter":0,"rfid":0})",
    R"("FNX-ML4":{"vendor":"FENNEX","vid":"$VID","pid":"1b0c","detail_type":70,"dpi":203,"inch":4,"width_max":832,"unicode":0,"length_max":8000,"speed_min":0,"speed_max":3,"auto_cutter":0,"rfid":0})",
};

// Receipt printers. 21 standard thermal, 22 impact (serial and parallel only, so
// no product id), 23 compact, 24 economy without page mode and barcodes, 25 the
// bitmap family, 26 ticket printers. Resellers' rows follow the maker's.
const char* const kPosMembers[] = {
    R"("VKM-G571":{"vendor":"QUENTAR","vid":"$VID","pid":"1e01","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-G573":{"vendor":"QUENTAR","vid":"$VID","pid":"1e02","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-G575":{"vendor":"QUENTAR","vid":"$VID","pid":"1e03","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-G581":{"vendor":"QUENTAR","vid":"$VID","pid":"1e10","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-G583":{"vendor":"QUENTAR","vid":"$VID","pid":"1e11","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-G585":{"vendor":"QUENTAR","vid":"$VID","pid":"1e12","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-G587":{"vendor":"QUENTAR","vid":"$VID","pid":"1e13","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-G589":{"vendor":"QUENTAR","vid":"$VID","pid":"1e14","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-G591":{"vendor":"QUENTAR","vid":"$VID","pid":"1e15","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":1})",
    R"("VKM-G593":{"vendor":"QUENTAR","vid":"$VID","pid":"1e16","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":1})",
    R"("VKM-G595":{"vendor":"QUENTAR","vid":"$VID","pid":"1e19","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-G521":{"vendor":"QUENTAR","vid":"$VID","pid":"1e17","detail_type":21,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("VKM-G523":{"vendor":"QUENTAR","vid":"$VID","pid":"1e18","detail_type":21,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("VKM-V411":{"vendor":"QUENTAR","vid":"$VID","pid":"1e20","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-V419":{"vendor":"QUENTAR","vid":"$VID","pid":"1e21","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-V427":{"vendor":"QUENTAR","vid":"$VID","pid":"1e22","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-V463":{"vendor":"QUENTAR","vid":"$VID","pid":"1e23","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-V465":{"vendor":"QUENTAR","vid":"$VID","pid":"1e24","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-V471":{"vendor":"QUENTAR","vid":"$VID","pid":"1e25","detail_type":21,"dpi":300,"inch":3,"width_max":864,"unicode":0})",
    R"("VKM-V473":{"vendor":"QUENTAR","vid":"$VID","pid":"1e26","detail_type":21,"dpi":300,"inch":3,"width_max":864,"unicode":0})",
    R"("VKM-V421":{"vendor":"QUENTAR","vid":"$VID","pid":"1e27","detail_type":21,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("VKM-N720":{"vendor":"QUENTAR","vid":"$VID","pid":"1e30","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-N726EV":{"vendor":"QUENTAR","vid":"$VID","pid":"1e31","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":1})",
    R"("VKM-N730":{"vendor":"QUENTAR","vid":"$VID","pid":"1e32","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-N751EV":{"vendor":"QUENTAR","vid":"$VID","pid":"1e33","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":1})",
    R"("VKM-N755":{"vendor":"QUENTAR","vid":"$VID","pid":"1e34","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-N760":{"vendor":"QUENTAR","vid":"$VID","pid":"1e35","detail_type":21,"dpi":300,"inch":3,"width_max":864,"unicode":0})",
    R"("VKM-614evoQ":{"vendor":"QUENTAR","vid":"$VID","pid":"1e40","detail_type":21,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("VKM-616evoQ":{"vendor":"QUENTAR","vid":"$VID","pid":"1e41","detail_type":21,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("VKM-693evoQ":{"vendor":"QUENTAR","vid":"$VID","pid":"1e42","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-695evoQ":{"vendor":"QUENTAR","vid":"$VID","pid":"1e43","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-697evoQ":{"vendor":"QUENTAR","vid":"$VID","pid":"1e44","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":1})",
    R"("VKM-611":{"vendor":"QUENTAR","vid":"$VID","pid":"1e45","detail_type":21,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("VKM-613":{"vendor":"QUENTAR","vid":"$VID","pid":"1e46","detail_type":21,"dpi":203,"inch":2,"width_max":432,"unicode":0})",
    R"("VKM-691":{"vendor":"QUENTAR","vid":"$VID","pid":"1e47","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-699":{"vendor":"QUENTAR","vid":"$VID","pid":"1e48","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-T810":{"vendor":"QUENTAR","vid":"$VID","pid":"1e50","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-T812":{"vendor":"QUENTAR","vid":"$VID","pid":"1e51","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-T820":{"vendor":"QUENTAR","vid":"$VID","pid":"1e52","detail_type":21,"dpi":203,"inch":3,"width_max":640,"unicode":0})",
    R"("VKM-T830":{"vendor":"QUENTAR","vid":"$VID","pid":"1e53","detail_type":21,"dpi":300,"inch":3,"width_max":864,"unicode":0})",
    R"("VKM-T840":{"vendor":"QUENTAR","vid":"$VID","pid":"1e54","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-T210":{"vendor":"QUENTAR","vid":"$VID","pid":"1e55","detail_type":21,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("VKM-T220":{"vendor":"QUENTAR","vid":"$VID","pid":"1e56","detail_type":21,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("VKM-T230":{"vendor":"QUENTAR","vid":"$VID","pid":"1e57","detail_type":21,"dpi":300,"inch":2,"width_max":576,"unicode":0})",
    R"("VKM-C100":{"vendor":"QUENTAR","vid":"$VID","pid":"1e60","detail_type":23,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-C110":{"vendor":"QUENTAR","vid":"$VID","pid":"1e61","detail_type":23,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-C120":{"vendor":"QUENTAR","vid":"$VID","pid":"1e62","detail_type":23,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-C130":{"vendor":"QUENTAR","vid":"$VID","pid":"1e63","detail_type":23,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("VKM-C140":{"vendor":"QUENTAR","vid":"$VID","pid":"1e64","detail_type":23,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("VKM-C150":{"vendor":"QUENTAR","vid":"$VID","pid":"1e65","detail_type":23,"dpi":203,"inch":3,"width_max":512,"unicode":0})",
    R"("VKM-C160":{"vendor":"QUENTAR","vid":"$VID","pid":"1e66","detail_type":23,"dpi":203,"inch":3,"width_max":512,"unicode":0})",
    R"("VKM-548Q":{"vendor":"QUENTAR","vid":"$VID","pid":"0000","detail_type":22,"dpi":180,"inch":3,"width_max":400,"unicode":0})",
    R"("VKM-547Q":{"vendor":"QUENTAR","vid":"$VID","pid":"0000","detail_type":22,"dpi":180,"inch":3,"width_max":400,"unicode":0})",
    R"("VKM-E110":{"vendor":"QUENTAR","vid":"$VID","pid":"1e70","detail_type":24,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("VKM-E120":{"vendor":"QUENTAR","vid":"$VID","pid":"1e71","detail_type":24,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("VKM-E210":{"vendor":"QUENTAR","vid":"$VID","pid":"1e72","detail_type":24,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-E220":{"vendor":"QUENTAR","vid":"$VID","pid":"1e73","detail_type":24,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-E230":{"vendor":"QUENTAR","vid":"$VID","pid":"1e74","detail_type":24,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-B310":{"vendor":"QUENTAR","vid":"$VID","pid":"1e78","detail_type":25,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-P610":{"vendor":"QUENTAR","vid":"$VID","pid":"1e80","detail_type":26,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-P620":{"vendor":"QUENTAR","vid":"$VID","pid":"1e81","detail_type":26,"dpi":203,"inch":3,"width_max":640,"unicode":0})",
    R"("VKM-P630":{"vendor":"QUENTAR","vid":"$VID","pid":"1e82","detail_type":26,"dpi":300,"inch":3,"width_max":864,"unicode":0})",
    R"("VKM-P640":{"vendor":"QUENTAR","vid":"$VID","pid":"1e83","detail_type":26,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-P650":{"vendor":"QUENTAR","vid":"$VID","pid":"1e84","detail_type":26,"dpi":300,"inch":3,"width_max":864,"unicode":0})",
    R"("BRV-R571":{"vendor":"BRAVIK","vid":"$VID","pid":"1e01","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("BRV-R581":{"vendor":"BRAVIK","vid":"$VID","pid":"1e10","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("BRV-R611":{"vendor":"BRAVIK","vid":"$VID","pid":"1e45","detail_type":21,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("CRL-T81":{"vendor":"CORELLO","vid":"$VID","pid":"1e11","detail_type":21})",
    R"("CRL-T83":{"vendor":"CORELLO","vid":"$VID","pid":"1e12","detail_type":21})",
    R"("CRL-T21":{"vendor":"CORELLO","vid":"$VID","pid":"1e17","detail_type":23,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("DMS-P81":{"vendor":"DAMSTEN","vid":"$VID","pid":"1e20","detail_type":21})",
    R"("DMS-P83":{"vendor":"DAMSTEN","vid":"$VID","pid":"1e21","detail_type":21})",
    R"("DMS-P85":{"vendor":"DAMSTEN","vid":"$VID","pid":"1e22","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("ELV-R10":{"vendor":"ELVARO","vid":"$VID","pid":"1e50","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("ELV-R12":{"vendor":"ELVARO","vid":"04d8","pid":"003f","detail_type":26})",
    R"("ELV-R20":{"vendor":"ELVARO","vid":"$VID","pid":"1e52","detail_type":26,"dpi":203,"inch":3,"width_max":640,"unicode":0})",
    R"("FNX-T80":{"vendor":"FENNEX","vid":"$VID","pid":"1e53","detail_type":21})",
    R"("FNX-T82":{"vendor":"FENNEX","vid":"0419","pid":"3c00","detail_type":26})",
    R"("GRW-P80":{"vendor":"GARLOW","vid":"055d","pid":"4010","detail_type":23})",
    R"("GRW-P82":{"vendor":"GARLOW","vid":"$VID","pid":"1e02","detail_type":21,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
};

// Mobile receipt printers: 31 plain, 32 with a card reader.
const char* const kMobileMembers[] = {
    R"("VKM-R200":{"vendor":"QUENTAR","vid":"$VID","pid":"2101","detail_type":31,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("VKM-R200i":{"vendor":"QUENTAR","vid":"$VID","pid":"2102","detail_type":31,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("VKM-R210":{"vendor":"QUENTAR","vid":"$VID","pid":"2103","detail_type":31,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("VKM-R220":{"vendor":"QUENTAR","vid":"$VID","pid":"2104","detail_type":31,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("VKM-R220i":{"vendor":"QUENTAR","vid":"$VID","pid":"2105","detail_type":31,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("VKM-R230":{"vendor":"QUENTAR","vid":"$VID","pid":"2106","detail_type":31,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("VKM-R300":{"vendor":"QUENTAR","vid":"$VID","pid":"2107","detail_type":31,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-R300i":{"vendor":"QUENTAR","vid":"$VID","pid":"2108","detail_type":31,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-R310":{"vendor":"QUENTAR","vid":"$VID","pid":"2109","detail_type":31,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-R320":{"vendor":"QUENTAR","vid":"$VID","pid":"210a","detail_type":31,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-R400":{"vendor":"QUENTAR","vid":"$VID","pid":"210b","detail_type":31,"dpi":203,"inch":4,"width_max":832,"unicode":0})",
    R"("VKM-R410":{"vendor":"QUENTAR","vid":"$VID","pid":"210c","detail_type":31,"dpi":203,"inch":4,"width_max":832,"unicode":0})",
    R"("VKM-R210M":{"vendor":"QUENTAR","vid":"$VID","pid":"2111","detail_type":32,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("VKM-R220M":{"vendor":"QUENTAR","vid":"$VID","pid":"2112","detail_type":32,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("VKM-R310M":{"vendor":"QUENTAR","vid":"$VID","pid":"2113","detail_type":32,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-R410M":{"vendor":"QUENTAR","vid":"$VID","pid":"2114","detail_type":32,"dpi":203,"inch":4,"width_max":832,"unicode":0})",
    R"("CRL-P20":{"vendor":"CORELLO","vid":"$VID","pid":"2115","detail_type":31,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("CRL-P30":{"vendor":"CORELLO","vid":"$VID","pid":"2116","detail_type":31,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("CRL-P20M":{"vendor":"CORELLO","vid":"$VID","pid":"2117","detail_type":32,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("CRL-P30M":{"vendor":"CORELLO","vid":"$VID","pid":"2118","detail_type":32,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
};

// Kiosk printers with presenter.
const char* const kKioskMembers[] = {
    R"("VKM-K210|VKM-K210P":{"vendor":"QUENTAR","vid":"$VID","pid":"1f01","detail_type":61,"dpi":203,"inch":2,"width_max":432,"unicode":0})",
    R"("VKM-K310|VKM-K310P":{"vendor":"QUENTAR","vid":"$VID","pid":"1f02","detail_type":61,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-K320":{"vendor":"QUENTAR","vid":"$VID","pid":"1f03","detail_type":61,"dpi":203,"inch":3,"width_max":640,"unicode":0})",
    R"("VKM-K350|VKM-K350P|VKM-K350U":{"vendor":"QUENTAR","vid":"$VID","pid":"1f04","detail_type":61,"dpi":203,"inch":3,"width_max":640,"unicode":0})",
    R"("VKM-K410":{"vendor":"QUENTAR","vid":"$VID","pid":"1f05","detail_type":61,"dpi":203,"inch":4,"width_max":832,"unicode":0})",
    R"("VKM-K480|VKM-K480P":{"vendor":"QUENTAR","vid":"$VID","pid":"1f06","detail_type":61,"dpi":203,"inch":4,"width_max":864,"unicode":0})",
};

// Printer mechanisms for integrators.
const char* const kMechaMembers[] = {
    R"("MTP-M210":{"vendor":"QUENTAR","vid":"$VID","pid":"2001","detail_type":80,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("MTP-M220":{"vendor":"QUENTAR","vid":"$VID","pid":"2002","detail_type":80,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("MTP-M230":{"vendor":"QUENTAR","vid":"$VID","pid":"2003","detail_type":80,"dpi":203,"inch":2,"width_max":384,"unicode":0})",
    R"("MTP-M310":{"vendor":"QUENTAR","vid":"$VID","pid":"2004","detail_type":80,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("MTP-M320":{"vendor":"QUENTAR","vid":"$VID","pid":"2005","detail_type":80,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("MTP-M330":{"vendor":"QUENTAR","vid":"$VID","pid":"2006","detail_type":80,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("MTP-M340":{"vendor":"QUENTAR","vid":"$VID","pid":"2007","detail_type":80,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
};

// The Halvo hub (41), its interface and the receipt printers sold as hub
// variants (40). VKM-G581X answers to the plain VKM-G581's product id.
const char* const kHalvoMembers[] = {
    R"("ZAW-HVK":{"vendor":"QUENTAR","vid":"$VID","pid":"1d01","detail_type":41})",
    R"("HVK-IF10":{"vendor":"QUENTAR","vid":"$VID","pid":"1d02","detail_type":40})",
    R"("VKM-G581X":{"vendor":"QUENTAR","vid":"$VID","pid":"1e10","detail_type":40,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-G587X":{"vendor":"QUENTAR","vid":"$VID","pid":"1d11","detail_type":40,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-V419X":{"vendor":"QUENTAR","vid":"$VID","pid":"1d12","detail_type":40,"dpi":180,"inch":3,"width_max":512,"unicode":0})",
    R"("VKM-V427X":{"vendor":"QUENTAR","vid":"$VID","pid":"1d12","detail_type":40,"dpi":180,"inch":3,"width_max":512,"unicode":0})",
    R"("VKM-V463X":{"vendor":"QUENTAR","vid":"$VID","pid":"1d13","detail_type":40,"dpi":203,"inch":3,"width_max":576,"unicode":0})",
    R"("VKM-N726EVX":{"vendor":"QUENTAR","vid":"$VID","pid":"1d14","detail_type":40,"dpi":203,"inch":3,"width_max":576,"unicode":1})",
    R"("VKM-N751EVX":{"vendor":"QUENTAR","vid":"$VID","pid":"1d14","detail_type":40,"dpi":203,"inch":3,"width_max":576,"unicode":1})",
};

// KDY customer displays: 51 two-line, 52 pole display.
const char* const kKdyMembers[] = {
    R"("KDY-D220|KDY-D220U":{"vendor":"QUENTAR","vid":"$VID","pid":"1c01","detail_type":51})",
    R"("KDY-D240":{"vendor":"QUENTAR","vid":"$VID","pid":"1c02","detail_type":51})",
    R"("KDY-P920":{"vendor":"QUENTAR","vid":"$VID","pid":"1c03","detail_type":52})",
};

// Takes the member table by reference to a fixed-size array, so N is deduced from the table
// itself; adding or removing a row in any table above needs no separate count. Every group text in
// this file is built by this one function, so they all share the same framing and the same
// vendor-id substitution.
template <std::size_t N>
XStringA AssembleGroup(const char* const (&members)[N]) {
    // The text opens as a single JSON object. Each member is already a complete "key":{record}
    // pair, so wrapping the joined members in braces is all it takes to make one parsable object
    // per group.
    XStringA text("{");
    // Members are appended in table order, so the order of keys in the group text matches the
    // order of rows in the table.
    for (std::size_t i = 0; i < N; ++i) {
        // The comma goes before every member except the first. N members therefore get N-1
        // separators and no trailing comma, which JSON does not allow. For example, kKdyMembers
        // has three rows and becomes {m0,m1,m2}, with two commas.
        if (i > 0) text.Append(",");
        // Each member is appended exactly as written; nothing here checks it. A row added to a
        // table must itself be a well-formed "key":{...} pair, or the whole group text stops being
        // valid JSON. Raw string literals let the rows carry their double quotes without escaping.
        text.Append(members[i]);
    }
    // Closes the object after the last member. A one-row table gives "{" + m0 + "}", and the
    // result is never a bare list.
    text.Append("}");
    // The substitution runs once over the whole joined text rather than row by row. Rows that
    // spell out their own vid, such as the "04d8", "0419" and "055d" rows in kPosMembers, contain
    // no "$VID" and keep those ids. The vendor id lands inside a JSON string, so any
    // -DVOREL_MAKER_USB_VID value must be text that stays valid there. With the default,
    // "vid":"$VID" becomes "vid":"1d90".
    text.Replace("$VID", CKQTDeviceList::kMakerUsbVendorId);
    // Returned by value. Each call assembles a fresh text from the static tables, so repeated
    // calls give equal but independent strings.
    return text;
}

}  // namespace

// Static, so it needs no catalogue instance and reads only the constant member tables and
// kMakerUsbVendorId. A caller can take the result, replace one or more groups, and pass it to the
// GroupTexts constructor. Nothing here parses JSON; it only assembles strings, and the parse order
// of the groups is set by Initialize, not by the order of the assignments below.
CKQTDeviceList::GroupTexts CKQTDeviceList::DefaultGroupTexts() {
    // Starts from a default GroupTexts. Each of its eight members is assigned exactly once below,
    // so none keeps its default value in the returned texts.
    GroupTexts texts;
    // One text holds the desktop, label-emulation, industrial and RFID label rows together; only
    // their detail_type values (11 to 14) tell them apart. The RFID rows carry their extra limits
    // as additional keys in the same record.
    texts.label = AssembleGroup(kLabelMembers);
    // The mobile label rows, detail_type 70 and 71, are assembled the same way into their own
    // text.
    texts.labelMobile = AssembleGroup(kLabelMobileMembers);
    // The receipt group mixes rows that use the maker's id through "$VID" with rows that carry
    // another vendor's literal vid. It also holds the impact rows, whose pid is "0000" because
    // they have no USB product id.
    texts.pos = AssembleGroup(kPosMembers);
    // Mobile receipt rows, detail_type 31 and 32. Their product ids are separate from the receipt
    // group's, so no row here repeats a pid from kPosMembers.
    texts.mobile = AssembleGroup(kMobileMembers);
    // Kiosk rows all use detail_type 61. Several keys carry aliases
    // ("VKM-K350|VKM-K350P|VKM-K350U"), and all the names in one key share a single record.
    texts.kiosk = AssembleGroup(kKioskMembers);
    // Mechanism rows all use detail_type 80 and the maker's vendor id.
    texts.mecha = AssembleGroup(kMechaMembers);
    // The Halvo text includes VKM-G581X with pid "1e10", the same product id as VKM-G581 and
    // BRV-R581 in the receipt group. It also has pairs inside the group that share one id ("1d12",
    // "1d14"). Which record a product id lookup returns is decided by the lookup code, not here.
    texts.halvo = AssembleGroup(kHalvoMembers);
    // The KDY display rows (51, 52) have only identity fields and no dpi, width or unicode keys.
    texts.kdy = AssembleGroup(kKdyMembers);
    // The eight texts are returned together, unparsed; building records from them is left to the
    // catalogue's constructor.
    return texts;
}

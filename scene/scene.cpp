/*
 * Frees what a scene owns, nested arrays before the arrays that hold them, and sets up the default
 * light.
 */
#include "scene/scene.h"

// Nulling each pointer matters: ~geomobj calls this again when ~scene deletes geomobjlist, and
// that second pass must find only nulls.
void geomobj::releasegeomobj(geomobj& g) {
    delete[] g.vertlist;
    g.vertlist = nullptr;
    delete[] g.tvertlist;
    g.tvertlist = nullptr;
    delete[] g.edgelist;
    g.edgelist = nullptr;
    delete[] g.facelist;
    g.facelist = nullptr;
    delete[] g.name;
    g.name = nullptr;
}

void releasematerial(material& m) {
    if (m.subcount > 0 && m.sublist) {
        for (int32_t i = 0; i < m.subcount; i++) releasematerial(m.sublist[i]);
    }
    delete[] m.sublist;
    m.sublist = nullptr;
}

scene::scene() {
    deflight.pos = vset(-10.0f, 0.0f, -100.0f);
    deflight.color[0] = deflight.color[1] = deflight.color[2] = 255.0f;
}

scene::~scene() {
    // Array order, as the records were read; borrowed links are left alone.
    for (int32_t i = 0; geomobjlist && i < geomobjcount; i++) geomobj::releasegeomobj(geomobjlist[i]);
    delete[] geomobjlist;
    // material has no destructor, so delete[] alone would leak every sublist below the top level.
    for (int32_t i = 0; materiallist && i < materialcount; i++) releasematerial(materiallist[i]);
    delete[] materiallist;
    delete[] camlist;
    delete[] lightlist;
}

#include "reasons.hpp"

namespace zok {

// Plain ASCII, like every message of the launcher: a DOS console or a
// terminal in any code page shows it as written.
const char* french(known_error e)
{
    switch (e) {
    case known_error::not_found: return "fichier ou repertoire introuvable";
    case known_error::access_denied: return "acces refuse";
    case known_error::read_only_file_system: return "systeme de fichiers en lecture seule";
    case known_error::disk_full: return "disque plein";
    case known_error::directory_full: return "repertoire plein";
    case known_error::quota_exceeded: return "quota de disque depasse";
    case known_error::io_error: return "erreur d'entree-sortie";
    case known_error::is_directory: return "c'est un repertoire";
    case known_error::name_too_long: return "nom trop long";
    case known_error::too_many_links: return "trop de liens";
    case known_error::too_many_symbolic_links: return "trop de niveaux de liens symboliques";
    case known_error::file_too_large: return "fichier trop gros";
    case known_error::not_directory: return "pas un repertoire";
    case known_error::too_many_open_files: return "trop de fichiers ouverts";
    case known_error::not_regular: return "pas un fichier ordinaire";
    case known_error::several_spellings: return "plusieurs fichiers de ce nom, en casses differentes";
    case known_error::busy: return "peripherique ou ressource occupe";
    case known_error::not_in_place:
        return "ne peut etre reecrit que sur place, et le nouveau texte differe de l'ancien au-dela du debut";
    case known_error::foreign_link: return "lien d'un autre utilisateur dans un repertoire partage";
    case known_error::changed_meanwhile: return "modifie par un autre programme pendant la reecriture";
    case known_error::out_of_memory: return "memoire insuffisante";
    case known_error::lock_held: return "verrou tenu trop longtemps par un autre programme";
    case known_error::value_too_large: return "valeur trop grande";
    case known_error::launcher_copy: return "nom reserve aux copies du lanceur";
    case known_error::not_launcher_copies: return "copies non reconnues, laissees";
    case known_error::in_use: return "peripherique ou ressource occupe";
    case known_error::name_taken:
    case known_error::no_lock:
    case known_error::other: break;
    }
    return "";
}

const char* const may_have_changed = "le fichier a pu etre modifie";
const char* const to_keep = "a garder";

const char* french(step s)
{
    switch (s) {
    case step::open: return "ouverture impossible";
    case step::read: return "lecture impossible";
    case step::read_directory: return "lecture du repertoire impossible";
    case step::open_directory: return "ouverture du repertoire impossible";
    case step::close_directory: return "fermeture du repertoire impossible";
    case step::replace: return "remplacement impossible";
    case step::write: return "ecriture impossible";
    case step::create_temporary: return "creation du fichier temporaire impossible";
    case step::change_owner: return "changement de proprietaire impossible";
    case step::change_group: return "changement de groupe impossible";
    case step::change_mode: return "changement des permissions impossible";
    case step::copy_extended_attributes: return "copie des attributs etendus impossible";
    case step::flush: return "synchronisation impossible";
    case step::close: return "fermeture impossible";
    case step::rename: return "renommage impossible";
    case step::remove_temporary: return "suppression du fichier temporaire impossible";
    case step::flush_directory: return "synchronisation du repertoire impossible";
    case step::lock: return "verrouillage impossible";
    case step::read_clock: return "lecture de l'horloge impossible";
    case step::recover: return "reprise d'une reecriture interrompue impossible";
    }
    return "";
}

}  // namespace zok

"""A meeting as a Word (.docx, python3-docx) or PDF (python3-reportlab) file, in the reader's local
time: the title, when and how long, the notes by section, the transcript by turns."""

import datetime
import io
import zipfile
from xml.sax.saxutils import escape

from meetings_text import clock, length, parse_notes, turns

DOCX = "application/vnd.openxmlformats-officedocument.wordprocessingml.document"
PDF = "application/pdf"
TZ_MAX = 18 * 60


def local_text(started, tz_minutes):
    try:
        moment = datetime.datetime.strptime(started, "%Y-%m-%d %H:%M:%S")
    except (TypeError, ValueError):
        return ""
    moment += datetime.timedelta(minutes=max(-TZ_MAX, min(TZ_MAX, tz_minutes)))
    return moment.strftime("%b %d, %Y, %H:%M").replace(" 0", " ")


def title_of(meeting):
    title = (meeting["title"] or "").strip()
    if title:
        return title
    return "Meeting in " + meeting["app"] if meeting["app"] else "Meeting"


def parts(meeting, lines, tz_minutes):
    meta = " \u00b7 ".join(p for p in (local_text(meeting["started"], tz_minutes), length(meeting["secs"]),
                                        meeting["app"]) if p)
    sections = parse_notes(meeting["notes"])
    return title_of(meeting), meta, sections, turns(lines)


def item_text(section, item):
    return ("[ ] " if section == "Action items" else "") + item


def docx_bytes(meeting, lines, tz_minutes):
    import docx

    title, meta, sections, spoken = parts(meeting, lines, tz_minutes)
    doc = docx.Document()
    doc.add_heading(title, level=0)
    doc.add_paragraph(meta)
    for name, items in sections:
        doc.add_heading(name, level=1)
        if name == "About":
            doc.add_paragraph(items[0])
        else:
            for item in items:
                doc.add_paragraph(item_text(name, item), style="List Bullet")
    if spoken:
        doc.add_heading("Transcript", level=1)
        for t in spoken:
            p = doc.add_paragraph()
            p.add_run("[%s] %s: " % (clock(t["at"]), t["name"])).bold = True
            p.add_run(t["text"])
    doc.core_properties.title = title
    doc.core_properties.author = "Ambrel"
    doc.core_properties.comments = ""
    try:
        doc.core_properties.created = doc.core_properties.modified = datetime.datetime.strptime(
            meeting["started"], "%Y-%m-%d %H:%M:%S")
    except (TypeError, ValueError):
        pass
    out = io.BytesIO()
    doc.save(out)
    return fixed_stamps(out.getvalue())


def fixed_stamps(package):
    """The zip again with every entry dated 1980-01-01, so one meeting always gives the same bytes
    (the writer dates entries by the wall clock, two seconds at a time)."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(package)) as src, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            entry = zipfile.ZipInfo(info.filename, date_time=(1980, 1, 1, 0, 0, 0))
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.external_attr = info.external_attr
            dst.writestr(entry, src.read(info.filename))
    return out.getvalue()


def pdf_bytes(meeting, lines, tz_minutes):
    from reportlab.lib.pagesizes import A4
    from reportlab.lib.styles import getSampleStyleSheet
    from reportlab.platypus import Paragraph, SimpleDocTemplate, Spacer

    title, meta, sections, spoken = parts(meeting, lines, tz_minutes)
    styles = getSampleStyleSheet()
    story = [Paragraph(escape(title), styles["Title"]), Paragraph(escape(meta), styles["Normal"]), Spacer(1, 12)]
    for name, items in sections:
        story.append(Paragraph(escape(name), styles["Heading2"]))
        for item in items:
            text = escape(item if name == "About" else item_text(name, item))
            story.append(Paragraph(text if name == "About" else "\u2022 " + text, styles["Normal"]))
    if spoken:
        story.append(Paragraph("Transcript", styles["Heading2"]))
        for t in spoken:
            story.append(Paragraph("<b>%s</b> %s" % (escape("[%s] %s:" % (clock(t["at"]), t["name"])),
                                                     escape(t["text"])), styles["Normal"]))
    out = io.BytesIO()
    doc = SimpleDocTemplate(out, pagesize=A4, title=title, author="Ambrel", invariant=1)
    doc.build(story)
    return out.getvalue()


def export(meeting, lines, fmt, tz_minutes):
    """(bytes, content type) of the file."""
    if fmt == "docx":
        return docx_bytes(meeting, lines, tz_minutes), DOCX
    return pdf_bytes(meeting, lines, tz_minutes), PDF
